#pragma once
// The one way a worker thread hands work back to the main thread.
//
// fn runs on the main thread later, in the order handed over, unless context is gone by then:
// it then never runs. context lives on the main thread and belongs to the owner of the state fn
// uses; that owner stops its threads before context goes, so nothing is handed to a context
// being destroyed. Work that commands the page or calls it back continues into the page's
// command queue (toCommandQueue), where it waits for the running command to end.

#include "bridge/event_queue.h"

#include <QMetaObject>
#include <QObject>

#include <utility>

namespace posshell::bridge {

template <class Fn> void toMainThread(const QObject* context, Fn&& fn)
{
    QMetaObject::invokeMethod(const_cast<QObject*>(context), std::forward<Fn>(fn),
                              Qt::QueuedConnection);
}

// Hands fn to the main thread and on into queue, behind every command already waiting there.
template <class Fn> void toCommandQueue(const QObject* context, EventQueue& queue, Fn fn)
{
    toMainThread(context, [context, &queue, fn = std::move(fn)]() mutable {
        queue.post(context, std::move(fn));
    });
}

} // namespace posshell::bridge
