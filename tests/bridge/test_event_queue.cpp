/*
 * EventQueue runs posted callables one at a time. A post made while nothing runs executes at once,
 * and posts made from inside a running callable wait in arrival order until it returns. An
 * exception ends only its own callable. Work tied to an owner that is destroyed first is dropped.
 * After close, no queued or later work starts.
 */
#include "bridge/event_queue.h"

#include <gtest/gtest.h>

#include <QObject>

#include <memory>
#include <stdexcept>
#include <vector>

using posshell::bridge::EventQueue;

TEST(EventQueue, EventsPostedWhileOneRunsWaitAndKeepTheirOrder)
{
    EventQueue q;
    std::vector<int> order;
    q.post([&] {
        order.push_back(1);
        // As if a modal box or a pumped loop let two more browser events in.
        q.post([&] { order.push_back(3); });
        q.post([&] {
            order.push_back(4);
            q.post([&] { order.push_back(6); });
        });
        order.push_back(2);
    });
    q.post([&] { order.push_back(5); });
    q.post([&] { order.push_back(7); });
    // Outer post of 1 runs and queues 3 and 4; 4 queues 6, which runs before the outer post of 5
    // returns.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4, 6, 5, 7}));
    EXPECT_FALSE(q.busy());
}

TEST(EventQueue, AFailingEventDoesNotStopLaterOnes)
{
    EventQueue q;
    int ran = 0;
    q.post([&] {
        q.post([&] { ++ran; });
        throw std::runtime_error("boom");
    });
    EXPECT_EQ(ran, 1);
    q.post([&] { ++ran; });
    EXPECT_EQ(ran, 2);
}

TEST(EventQueue, WorkOfAGoneOwnerIsDroppedAndAClosedQueueStartsNothing)
{
    EventQueue q;
    std::vector<int> order;
    auto owner = std::make_unique<QObject>();
    q.post([&] {
        q.post(owner.get(), [&] { order.push_back(2); });
        q.post([&] { order.push_back(3); });
        owner.reset(); // the owner goes while its work waits
        order.push_back(1);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 3}));

    q.post([&] {
        q.post([&] { order.push_back(5); });
        q.close(); // the application ends inside a command
        order.push_back(4);
    });
    q.post([&] { order.push_back(6); });
    EXPECT_EQ(order, (std::vector<int>{1, 3, 4}));
    EXPECT_FALSE(q.busy());
}
