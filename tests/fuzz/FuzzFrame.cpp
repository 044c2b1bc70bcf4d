// Fuzz target: the input is one frame as it arrives on a window's endpoint
// from any process of the same user. It is sent over a real socket to a real
// window, which takes and dispatches what it can.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "FuzzSupport.h"
#include "UniqueFd.h"
#include "WindowMessages.h"

namespace {

// What the procedure was handed, kept so the test can compare it with the header fields of the
// frame it sent.
struct Seen {
    wm::UINT message = 0;
    wm::WPARAM wParam = 0;
    wm::LPARAM lParam = 0;
    std::size_t cbData = 0;
};
// Has a value after DispatchOne only if the window called Procedure for the current frame.
std::optional<Seen> seen;

// Checks that copied text stays within cbData and holds no NUL; the 7 it returns is what the test
// expects back at offset 24 of the reply.
wm::LRESULT Procedure(const wm::Message& m) {
    seen = Seen{m.message, m.wParam, m.lParam, m.copyData ? m.copyData->cbData : 0};
    if (m.copyData) {
        const std::string_view text = wm::CopyDataText(*m.copyData);
        FUZZ_CHECK(text.size() <= m.copyData->cbData);
        FUZZ_CHECK(text.find('\0') == std::string_view::npos);
    }
    return 7;
}

wm::Window& Target() {
    // Made once for the whole run; the variable is set before Create so the endpoint lands in the
    // scratch folder.
    static const std::unique_ptr<wm::Window> window = [] {
        // Endpoints of this run only.
        ::setenv("XDG_RUNTIME_DIR", fuzz::Scratch().c_str(), 1);
        auto made = wm::Window::Create("fuzzclass", "fuzztitle", Procedure);
        if (!made) fuzz::Fail("no window");
        return made;
    }();
    return *window;
}

// Reads through memcpy, so the field may sit at any alignment; callers must keep at + sizeof(T)
// within the data.
template <class T>
T Field(const std::uint8_t* data, std::size_t at) {
    T v;
    std::memcpy(&v, data + at, sizeof v);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    wm::Window& window = Target();
    const std::string path = wm::EndpointFolder() + window.Handle().Name();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path must leave room for a terminating zero, which the zeroed addr supplies.
    FUZZ_CHECK(path.size() < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, path.data(), path.size());

    px::UniqueFd conn(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    FUZZ_CHECK(static_cast<bool>(conn));
    // Room for the whole frame plus slack, so one send carries it as a single record.
    const int sndbuf = static_cast<int>(size + 4096);
    ::setsockopt(conn.Get(), SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
    FUZZ_CHECK(::connect(conn.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0);
    FUZZ_CHECK(::send(conn.Get(), data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size));
    ::shutdown(conn.Get(), SHUT_WR);

    // Cleared so that a call left over from an earlier input cannot count for this one.
    seen.reset();
    window.DispatchOne();

    // Magic "VMSG", kind 1 (request), cbData equal to what follows the 40 bytes.
    const bool wellFormed = size >= 40 && size - 40 <= wm::MaxCopyData && Field<std::uint32_t>(data, 0) == 0x47534D56 &&
                            Field<std::uint32_t>(data, 4) == 1 && Field<std::uint32_t>(data, 12) == size - 40;
    // For example, a 40-byte frame with the magic, kind 1 and cbData 0 must be dispatched.
    FUZZ_CHECK(seen.has_value() == wellFormed);
    if (wellFormed) {
        FUZZ_CHECK(seen->message == Field<std::uint32_t>(data, 8));
        FUZZ_CHECK(seen->wParam == Field<std::uint64_t>(data, 16));
        FUZZ_CHECK(seen->lParam == Field<std::int64_t>(data, 24));
        if (seen->message == wm::WM_COPYDATA) FUZZ_CHECK(seen->cbData == size - 40);
        std::uint8_t reply[64];
        // The reply must already be waiting after DispatchOne: a bare 40-byte header.
        FUZZ_CHECK(::recv(conn.Get(), reply, sizeof reply, MSG_DONTWAIT) == 40);
        FUZZ_CHECK(Field<std::int64_t>(reply, 24) == 7);
    }
    return 0;
}
