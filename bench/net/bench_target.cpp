// The relay target of the net benchmark: answers every request with a short fixed text, on an
// epoll thread pool, so that it is never the bottleneck. Prints its port, serves until stdin
// closes.
#include <microhttpd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

const char Reply[] = "{\"code\":\"1\",\"msg\":\"ok\"}";

enum MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*,
                       const char*, size_t* uploadSize, void** context)
{
    if (!*context) {
        *context = connection;
        return MHD_YES;
    }
    if (*uploadSize) {
        *uploadSize = 0; // the posted form is read and dropped
        return MHD_YES;
    }
    MHD_Response* r = MHD_create_response_from_buffer(sizeof Reply - 1, const_cast<char*>(Reply),
                                                      MHD_RESPMEM_PERSISTENT);
    const MHD_Result result = MHD_queue_response(connection, MHD_HTTP_OK, r);
    MHD_destroy_response(r);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    const unsigned port = argc > 1 ? static_cast<unsigned>(std::stoi(argv[1])) : 0;
    MHD_Daemon* d =
        MHD_start_daemon(MHD_USE_EPOLL_INTERNAL_THREAD, static_cast<uint16_t>(port), nullptr,
                         nullptr, &answer, nullptr, MHD_OPTION_THREAD_POOL_SIZE, 2u,
                         MHD_OPTION_CONNECTION_LIMIT, 4000u, MHD_OPTION_END);
    if (!d) {
        std::fprintf(stderr, "target: cannot listen\n");
        return 1;
    }
    std::printf("%u\n", MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT)->port);
    std::fflush(stdout);
    char buf[64];
    while (std::fgets(buf, sizeof buf, stdin)) {
    }
    MHD_stop_daemon(d);
    return 0;
}
