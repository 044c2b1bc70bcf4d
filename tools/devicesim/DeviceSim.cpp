// pxdevicesim [--no-paired-events] [--no-session-ssl] [--foreign-host-keys]
//             [--link usb2|usb3] [--bandwidth MBPS] [--latency MS]
//             [--max-open-files N] <devices-folder> <socket-path>
//
// Stands where usbmuxd stands, for tests of the USB backend: devices are the
// folders of <devices-folder> (the simulated-device format), announced and
// withdrawn over the multiplexer's plist protocol; behind them answer the
// lockdown service and the file service. Point a client at it with
// USBMUXD_SOCKET_ADDRESS=UNIX:<socket-path>.
//
// As a device does, lockdown asks for TLS when a session starts, keyed by the
// pair record the simulator makes at start and hands out through
// ReadPairRecord. --no-session-ssl keeps sessions plain (and the record's
// keys placeholders); --foreign-host-keys hands the host a record whose root
// the devices do not trust, so that every session's handshake is refused.
//
// A device that becomes paired while attached is announced with "Paired", as
// usbmuxd does once the user taps Trust, unless --no-paired-events stands for
// a multiplexer that never says so.
//
// --link, --bandwidth and --latency put a USB cable between host and device
// (see LinkModel); without them the devices answer at memory speed.
// --max-open-files is how many files a device holds open at once, over all
// its file-service connections (64 unless given); the next open is refused
// as a real device does. Each new highest count is logged as
// "open files peak <device-id> <n>".
//
// Every multiplexer connection, and so every tunnel to a device's service,
// is served by a thread of its own (with one more carrying its bytes over
// the cable): the requests of different connections are answered
// independently, and only the cable's pipes are shared.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <plist/plist.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "Backend.h"
#include "MobileDevice.h"
#include "UniqueFd.h"

namespace {

constexpr std::uint16_t LockdownPort = 62078;
constexpr std::uint32_t MaxMuxMessage = 1 << 20;
constexpr std::uint32_t MaxLockdownMessage = 1 << 20;
constexpr std::uint64_t MaxAfcRequest = 1 << 20;
constexpr std::uint64_t MaxAfcRead = 64u << 20;
const char* const Buid = "00000000-0000-0000-0000-5049584645525259";

// File-service operations and status codes as the protocol numbers them.
enum : std::uint64_t {
    OpStatus = 1, OpData = 2, OpReadDir = 3, OpGetFileInfo = 0x0a, OpGetDevInfo = 0x0b,
    OpFileOpen = 0x0d, OpFileOpenResult = 0x0e, OpRead = 0x0f, OpSeek = 0x11, OpClose = 0x14,
};
// AfcNoResources is the device's "no file slots" answer to one open too many.
enum : std::uint64_t { AfcOk = 0, AfcNoResources = 3, AfcReadError = 4, AfcBadArg = 7, AfcNotFound = 8, AfcPermDenied = 10, AfcNotSupported = 15 };

struct Plist {
    plist_t p = nullptr;
    explicit Plist(plist_t q = nullptr) : p(q) {}
    ~Plist() { if (p) plist_free(p); }
    Plist(const Plist&) = delete;
    Plist& operator=(const Plist&) = delete;
};

bool ReadAll(int fd, void* buf, std::size_t n) {
    auto* b = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = ::recv(fd, b, n, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        b += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* buf, std::size_t n) {
    const auto* b = static_cast<const char*>(buf);
    while (n > 0) {
        ssize_t put = ::send(fd, b, n, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        b += put;
        n -= static_cast<std::size_t>(put);
    }
    return true;
}

std::string ToXml(plist_t p) {
    char* xml = nullptr;
    std::uint32_t len = 0;
    plist_to_xml(p, &xml, &len);
    std::string out(xml ? xml : "", xml ? len : 0);
    if (xml) plist_to_xml_free(xml);
    return out;
}

plist_t Parse(const std::string& data) {
    plist_t p = nullptr;
    if (data.empty()) return nullptr;
    if (plist_is_binary(data.data(), static_cast<std::uint32_t>(data.size())))
        plist_from_bin(data.data(), static_cast<std::uint32_t>(data.size()), &p);
    else
        plist_from_xml(data.data(), static_cast<std::uint32_t>(data.size()), &p);
    return p;
}

std::string StringItem(plist_t dict, const char* key) {
    plist_t n = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!n || plist_get_node_type(n) != PLIST_STRING) return {};
    char* s = nullptr;
    plist_get_string_val(n, &s);
    std::string out(s ? s : "");
    std::free(s);
    return out;
}

std::optional<std::uint64_t> UintItem(plist_t dict, const char* key) {
    plist_t n = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!n || plist_get_node_type(n) != PLIST_UINT) return std::nullopt;
    std::uint64_t v = 0;
    plist_get_uint_val(n, &v);
    return v;
}

std::string HostIdOf(const std::string& udid) { return "5049584645525259-HOST-" + udid; }

// The pair record's keys, made once per simulator process: a root CA, the
// host's certificate and the device's, all signed by the root. 1024-bit RSA
// keeps the start quick; libimobiledevice reads the keys as RSA PEM and
// presents the root certificate and key as the TLS client.
struct KeyPair {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
    std::string keyPem, certPem;
};

std::string Pem(const std::function<int(BIO*)>& write) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    if (!bio || write(bio.get()) != 1) return {};
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(n));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

// A key and a certificate for it, signed by `issuer` (itself when null).
std::optional<KeyPair> MakeKeyPair(const char* name, const KeyPair* issuer, long serial) {
    KeyPair kp;
    kp.key.reset(EVP_RSA_gen(1024));
    kp.cert.reset(X509_new());
    if (!kp.key || !kp.cert) return std::nullopt;
    X509* c = kp.cert.get();
    X509_set_version(c, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(c), serial);
    X509_gmtime_adj(X509_getm_notBefore(c), -24 * 3600);
    X509_gmtime_adj(X509_getm_notAfter(c), 10L * 365 * 24 * 3600);
    X509_NAME* subject = X509_get_subject_name(c);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
    X509_set_issuer_name(c, issuer ? X509_get_subject_name(issuer->cert.get()) : subject);
    X509_set_pubkey(c, kp.key.get());
    X509* signer = issuer ? issuer->cert.get() : c;
    if (!AddExtension(c, signer, NID_basic_constraints, issuer ? "critical,CA:FALSE" : "critical,CA:TRUE") ||
        !AddExtension(c, signer, NID_subject_key_identifier, "hash") ||
        X509_sign(c, issuer ? issuer->key.get() : kp.key.get(), EVP_sha256()) == 0)
        return std::nullopt;
    kp.keyPem = Pem([&](BIO* b) {
        return PEM_write_bio_PrivateKey_traditional(b, kp.key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    kp.certPem = Pem([&](BIO* b) { return PEM_write_bio_X509(b, kp.cert.get()); });
    if (kp.keyPem.empty() || kp.certPem.empty()) return std::nullopt;
    return kp;
}

// What a device and its host share after pairing, and the device's side of
// the session's TLS: it answers with the device certificate and takes only a
// client that shows a certificate of the pair record's root.
class PairKeys {
public:
    // foreignHost: the record handed to the host carries a root of another
    // CA, so the device refuses the host's certificate in the handshake.
    static std::unique_ptr<PairKeys> Make(bool foreignHost) {
        auto keys = std::unique_ptr<PairKeys>(new PairKeys);
        auto root = MakeKeyPair("Pixferry Simulated Root", nullptr, 1);
        if (!root) return nullptr;
        std::optional<KeyPair> other;
        if (foreignHost && !(other = MakeKeyPair("Pixferry Foreign Root", nullptr, 1))) return nullptr;
        const KeyPair& hostRoot = other ? *other : *root;
        auto host = MakeKeyPair("Pixferry Simulated Host", &hostRoot, 2);
        auto device = MakeKeyPair("Pixferry Simulated Device", &*root, 3);
        if (!host || !device) return nullptr;
        keys->hostRoot_ = hostRoot.certPem;
        keys->hostRootKey_ = hostRoot.keyPem;
        keys->hostCert_ = host->certPem;
        keys->hostKey_ = host->keyPem;
        keys->deviceCert_ = device->certPem;

        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        keys->ctx_.reset(ctx);
        if (!ctx) return nullptr;
        // The client offers what the device's system version allows, TLS 1.0
        // for older ones, with the pair record's small keys.
        SSL_CTX_set_security_level(ctx, 0);
        SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
        if (SSL_CTX_use_certificate(ctx, device->cert.get()) != 1 ||
            SSL_CTX_use_PrivateKey(ctx, device->key.get()) != 1 ||
            X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx), root->cert.get()) != 1)
            return nullptr;
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        return keys;
    }

    // The record's certificates and keys as usbmuxd keeps them: PEM text in data items.
    void AddTo(plist_t record) const {
        auto put = [&](const char* key, const std::string& pem) {
            plist_dict_set_item(record, key, plist_new_data(pem.data(), pem.size()));
        };
        put("RootCertificate", hostRoot_);
        put("RootPrivateKey", hostRootKey_);
        put("HostCertificate", hostCert_);
        put("HostPrivateKey", hostKey_);
        put("DeviceCertificate", deviceCert_);
    }

    SSL_CTX* Context() const { return ctx_.get(); }

private:
    PairKeys() = default;
    std::string hostRoot_, hostRootKey_, hostCert_, hostKey_, deviceCert_;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> ctx_{nullptr, SSL_CTX_free};
};

// A lockdown connection, plain or, once the session asked for it, TLS. The
// host ends TLS with StopSession (its close_notify), after which the
// connection is plain again; the device sends no close_notify of its own,
// since the host would read it as plain text.
class LockdownChannel {
public:
    explicit LockdownChannel(int fd) : fd_(fd) {}
    bool Secure() const { return ssl_ != nullptr; }

    bool StartTls(SSL_CTX* ctx) {
        ssl_.reset(SSL_new(ctx));
        if (!ssl_ || SSL_set_fd(ssl_.get(), fd_) != 1 || SSL_accept(ssl_.get()) != 1) {
            ERR_clear_error();
            ssl_.reset();
            return false;
        }
        return true;
    }

    // One whole lockdown message's bytes; false at the end or on an error.
    bool Read(void* buf, std::size_t n, bool messageStart) {
        auto* b = static_cast<char*>(buf);
        while (n > 0 && ssl_) {
            const int got = SSL_read(ssl_.get(), b, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
            if (got > 0) {
                b += got;
                n -= static_cast<std::size_t>(got);
                messageStart = false;
                continue;
            }
            const bool closed = SSL_get_error(ssl_.get(), got) == SSL_ERROR_ZERO_RETURN;
            ERR_clear_error();
            if (!closed || !messageStart) return false;
            SSL_set_quiet_shutdown(ssl_.get(), 1);
            ssl_.reset();
        }
        return ReadAll(fd_, b, n);
    }

    bool Write(const void* buf, std::size_t n) {
        if (!ssl_) return WriteAll(fd_, buf, n);
        const auto* b = static_cast<const char*>(buf);
        while (n > 0) {
            const int put = SSL_write(ssl_.get(), b, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
            if (put <= 0) {
                ERR_clear_error();
                return false;
            }
            b += put;
            n -= static_cast<std::size_t>(put);
        }
        return true;
    }

private:
    int fd_;
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl_{nullptr, SSL_free};
};

using Clock = std::chrono::steady_clock;

// The USB cable: each direction a serial pipe that carries bytesPerSecond and
// delivers `latency` after the last byte went in. A message queues behind the
// one before it in the same direction, and messages in flight overlap their
// latency. Not modelled: USB framing and its overhead, the device's storage,
// scheduling on either side.
struct LinkModel {
    double bytesPerSecond = 0;  // 0: no limit
    std::chrono::nanoseconds latency{0};
    bool On() const { return bytesPerSecond > 0 || latency.count() > 0; }
};

// One cable per device: every connection to it shares both pipes.
class Cable {
public:
    enum Direction { ToDevice, ToHost };
    explicit Cable(LinkModel model) : model_(model) {}
    const LinkModel& Model() const { return model_; }

    // When n bytes that are ready to go now have arrived at the other end.
    Clock::time_point Arrival(Direction dir, std::size_t n) {
        std::lock_guard lock(mutex_);
        Clock::time_point& free = free_[dir];
        free = std::max(Clock::now(), free);
        if (model_.bytesPerSecond > 0) {
            const std::chrono::nanoseconds sending(
                static_cast<std::int64_t>(std::ceil(static_cast<double>(n) * 1e9 / model_.bytesPerSecond)));
            free += sending;
            used_[dir].busy += sending;
        }
        ++used_[dir].messages;
        used_[dir].bytes += n;
        return free + model_.latency;
    }

    // What the cable carried, for the log at the device's end: the benchmarks
    // read where their time went from it.
    std::string Account() {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const Direction dir : {ToDevice, ToHost}) {
            const Used& u = used_[dir];
            char line[160];
            std::snprintf(line, sizeof line, "%s%s %llu messages, %llu bytes, %.2f s sending", text.empty() ? "" : "; ",
                          dir == ToDevice ? "to device" : "to host", static_cast<unsigned long long>(u.messages),
                          static_cast<unsigned long long>(u.bytes), std::chrono::duration<double>(u.busy).count());
            text += line;
        }
        return text;
    }

private:
    const LinkModel model_;
    std::mutex mutex_;
    Clock::time_point free_[2]{};  // when each pipe has sent all it was given
    struct Used {
        std::uint64_t messages = 0;  // reads from a socket: about one a request or an answer
        std::uint64_t bytes = 0;
        std::chrono::nanoseconds busy{0};
    } used_[2];
};

// Carries one connection's bytes between the client (host) and the device's
// service (device) through the cable, both ways, until the service has
// ended and what it said has been delivered. Bytes read together are one
// message to the pipe; the client ending its side ends the service's input.
void Relay(int host, int device, Cable& cable) {
    struct Piece {
        Clock::time_point due;
        std::string bytes;
        std::size_t sent = 0;
    };
    struct Pipe {
        Pipe(int f, int t, Cable::Direction d) : from(f), to(t), dir(d) {}
        int from, to;
        Cable::Direction dir;
        std::deque<Piece> queue;
        std::size_t queued = 0;
        bool ended = false;  // `from` reached its end
        bool dead = false;   // `to` takes nothing more: what comes is dropped
    };
    // Past this much in flight the pipe stops reading, as a full cable would.
    constexpr std::size_t MaxInFlight = 16u << 20;
    Pipe up{host, device, Cable::ToDevice}, down{device, host, Cable::ToHost};
    std::vector<char> buffer(256u << 10);

    auto drop = [](Pipe& p) {
        p.queue.clear();
        p.queued = 0;
    };
    auto pull = [&](Pipe& p) {
        const ssize_t got = ::recv(p.from, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
        if (got <= 0) {
            p.ended = true;
            return;
        }
        const auto n = static_cast<std::size_t>(got);
        p.queue.push_back({cable.Arrival(p.dir, n), std::string(buffer.data(), n)});
        p.queued += n;
    };
    auto push = [&](Pipe& p) {
        const auto now = Clock::now();
        while (!p.dead && !p.queue.empty() && p.queue.front().due <= now) {
            Piece& head = p.queue.front();
            const ssize_t put = ::send(p.to, head.bytes.data() + head.sent, head.bytes.size() - head.sent,
                                       MSG_DONTWAIT | MSG_NOSIGNAL);
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
            if (put <= 0) {
                p.dead = true;
                drop(p);
                return;
            }
            head.sent += static_cast<std::size_t>(put);
            if (head.sent < head.bytes.size()) return;
            p.queued -= head.bytes.size();
            p.queue.pop_front();
        }
        if (p.dead) drop(p);
    };

    bool hostEndSeen = false;
    while (!(down.ended && (down.queue.empty() || down.dead))) {
        if (up.ended && !hostEndSeen) {
            // The client hung up (or the cable was pulled): nothing more reaches the service.
            hostEndSeen = true;
            drop(up);
            up.dead = true;
            ::shutdown(device, SHUT_WR);
        }
        const auto now = Clock::now();
        std::optional<Clock::time_point> wake;
        pollfd fds[2] = {{host, 0, 0}, {device, 0, 0}};
        for (Pipe* p : {&up, &down}) {
            pollfd& in = fds[p == &up ? 0 : 1];
            pollfd& out = fds[p == &up ? 1 : 0];
            if (!p->ended && p->queued < MaxInFlight) in.events |= POLLIN;
            if (p->queue.empty() || p->dead) continue;
            if (p->queue.front().due <= now)
                out.events |= POLLOUT;
            else if (!wake || p->queue.front().due < *wake)
                wake = p->queue.front().due;
        }
        // A side whose input has ended would report its hang-up at every poll.
        if (up.ended && !(fds[0].events & POLLOUT)) fds[0].fd = -1;
        if (down.ended && !(fds[1].events & POLLOUT)) fds[1].fd = -1;
        timespec timeout{};
        if (wake) {
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*wake - now).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1000000000);
            timeout.tv_nsec = static_cast<long>(ns % 1000000000);
        }
        if (::ppoll(fds, 2, wake ? &timeout : nullptr, nullptr) < 0 && errno != EINTR) return;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) pull(up);
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) pull(down);
        push(up);
        push(down);
    }
}

// The device's open files, all its file-service connections together: the
// limit is the device's, as on a real one.
class FileSlots {
public:
    FileSlots(std::string udid, std::size_t limit) : udid_(std::move(udid)), limit_(limit) {}

    // One slot, or false when every one is taken.
    bool Take() {
        std::lock_guard lock(mutex_);
        if (open_ >= limit_) {
            std::fprintf(stderr, "open files refused %s: all %zu slots taken\n", udid_.c_str(), limit_);
            return false;
        }
        if (++open_ > peak_) {
            peak_ = open_;
            // The tests read this to see that a limit was kept.
            std::fprintf(stderr, "open files peak %s %zu\n", udid_.c_str(), peak_);
        }
        return true;
    }

    void Give(std::size_t n) {
        std::lock_guard lock(mutex_);
        open_ -= std::min(n, open_);
    }

private:
    const std::string udid_;
    const std::size_t limit_;
    std::mutex mutex_;
    std::size_t open_ = 0, peak_ = 0;
};

struct SimDevice {
    std::uint32_t id = 0;
    std::string udid;
    std::shared_ptr<md::Device> device;
    std::map<std::uint16_t, std::string> services;  // ports handed out by StartService
    std::set<int> tunnels;
    std::unique_ptr<Cable> cable;  // none: memory speed
    std::unique_ptr<FileSlots> slots;
};

class Server {
public:
    // keys: the pair record's certificates and the session's TLS; none: a
    // record with placeholders and sessions without TLS.
    Server(std::string root, bool pairedEvents, LinkModel link, std::size_t maxOpenFiles,
           std::unique_ptr<PairKeys> keys)
        : keys_(std::move(keys)),
          pairedEvents_(pairedEvents),
          link_(link),
          maxOpenFiles_(maxOpenFiles),
          backend_(md::MakeSimulatedBackend(std::move(root))) {}

    void Start() {
        backend_->Start([this](const std::shared_ptr<md::Device>& d, unsigned int msg) { OnDevice(d, msg); });
    }

    void Serve(int fd) {
        std::thread([this, fd] {
            Client(fd);
            Forget(fd);
            ::close(fd);
        }).detach();
    }

private:
    void OnDevice(const std::shared_ptr<md::Device>& d, unsigned int msg) {
        std::lock_guard lock(mutex_);
        if (msg == ADNCI_MSG_PAIRED) {
            if (!pairedEvents_) return;
            for (const auto& [id, sim] : devices_) {
                if (sim->device != d) continue;
                for (int fd : listeners_) {
                    plist_t paired = plist_new_dict();
                    plist_dict_set_item(paired, "MessageType", plist_new_string("Paired"));
                    plist_dict_set_item(paired, "DeviceID", plist_new_uint(id));
                    SendMux(fd, 0, paired);
                }
            }
        } else if (msg == ADNCI_MSG_CONNECTED) {
            auto sim = std::make_shared<SimDevice>();
            sim->id = nextId_++;
            sim->udid = d->Id();
            sim->device = d;
            if (link_.On()) sim->cable = std::make_unique<Cable>(link_);
            sim->slots = std::make_unique<FileSlots>(sim->udid, maxOpenFiles_);
            devices_[sim->id] = sim;
            for (int fd : listeners_) SendMux(fd, 0, Attached(*sim));
        } else {
            for (auto it = devices_.begin(); it != devices_.end(); ++it) {
                if (it->second->device != d) continue;
                // The cable is out: every connection to the device ends.
                for (int fd : it->second->tunnels) ::shutdown(fd, SHUT_RDWR);
                if (it->second->cable)
                    std::fprintf(stderr, "link %s: %s\n", it->second->udid.c_str(), it->second->cable->Account().c_str());
                for (int fd : listeners_) {
                    plist_t detached = plist_new_dict();
                    plist_dict_set_item(detached, "MessageType", plist_new_string("Detached"));
                    plist_dict_set_item(detached, "DeviceID", plist_new_uint(it->first));
                    SendMux(fd, 0, detached);
                }
                devices_.erase(it);
                break;
            }
        }
    }

    static plist_t Attached(const SimDevice& d) {
        plist_t props = plist_new_dict();
        plist_dict_set_item(props, "ConnectionType", plist_new_string("USB"));
        plist_dict_set_item(props, "DeviceID", plist_new_uint(d.id));
        plist_dict_set_item(props, "LocationID", plist_new_uint(0));
        plist_dict_set_item(props, "ProductID", plist_new_uint(0x129a));
        plist_dict_set_item(props, "SerialNumber", plist_new_string(d.udid.c_str()));
        plist_t msg = plist_new_dict();
        plist_dict_set_item(msg, "MessageType", plist_new_string("Attached"));
        plist_dict_set_item(msg, "DeviceID", plist_new_uint(d.id));
        plist_dict_set_item(msg, "Properties", props);
        return msg;
    }

    // A multiplexer message: 16-byte little-endian header, then the XML plist;
    // the plist is freed here.
    static bool SendMux(int fd, std::uint32_t tag, plist_t p) {
        const std::string xml = ToXml(p);
        plist_free(p);
        const std::uint32_t header[4] = {static_cast<std::uint32_t>(16 + xml.size()), 1, 8, tag};
        return WriteAll(fd, header, sizeof header) && WriteAll(fd, xml.data(), xml.size());
    }

    static bool SendResult(int fd, std::uint32_t tag, std::uint64_t number) {
        plist_t r = plist_new_dict();
        plist_dict_set_item(r, "MessageType", plist_new_string("Result"));
        plist_dict_set_item(r, "Number", plist_new_uint(number));
        return SendMux(fd, tag, r);
    }

    void Forget(int fd) {
        std::lock_guard lock(mutex_);
        listeners_.erase(fd);
        for (auto& [id, d] : devices_) d->tunnels.erase(fd);
    }

    std::shared_ptr<SimDevice> Find(std::uint32_t id) {
        auto it = devices_.find(id);
        return it == devices_.end() ? nullptr : it->second;
    }

    void Client(int fd) {
        for (;;) {
            std::uint32_t header[4];
            if (!ReadAll(fd, header, sizeof header)) return;
            if (header[0] < 16 || header[0] > MaxMuxMessage) return;
            std::string body(header[0] - 16, '\0');
            if (!ReadAll(fd, body.data(), body.size())) return;
            const std::uint32_t tag = header[3];
            Plist request(Parse(body));
            const std::string type = StringItem(request.p, "MessageType");
            if (type == "ListDevices") {
                plist_t list = plist_new_array();
                {
                    std::lock_guard lock(mutex_);
                    for (auto& [id, d] : devices_) plist_array_append_item(list, Attached(*d));
                }
                plist_t r = plist_new_dict();
                plist_dict_set_item(r, "DeviceList", list);
                if (!SendMux(fd, tag, r)) return;
            } else if (type == "Listen") {
                std::lock_guard lock(mutex_);
                if (!SendResult(fd, tag, 0)) return;
                listeners_.insert(fd);
                for (auto& [id, d] : devices_) SendMux(fd, 0, Attached(*d));
            } else if (type == "ReadBUID") {
                plist_t r = plist_new_dict();
                plist_dict_set_item(r, "BUID", plist_new_string(Buid));
                if (!SendMux(fd, tag, r)) return;
            } else if (type == "ReadPairRecord") {
                if (!SendPairRecord(fd, tag, StringItem(request.p, "PairRecordID"))) return;
            } else if (type == "Connect") {
                const auto id = UintItem(request.p, "DeviceID");
                const auto port = UintItem(request.p, "PortNumber");
                if (!id || !port) {
                    if (!SendResult(fd, tag, 1)) return;
                    continue;
                }
                Tunnel(fd, tag, static_cast<std::uint32_t>(*id), ntohs(static_cast<std::uint16_t>(*port)));
                return;
            } else {
                if (!SendResult(fd, tag, 1)) return;
            }
        }
    }

    bool SendPairRecord(int fd, std::uint32_t tag, const std::string& udid) {
        bool paired = false;
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, d] : devices_)
                if (d->udid == udid) paired = d->device->IsPaired();
        }
        if (!paired) return SendResult(fd, tag, 2);
        Plist record(plist_new_dict());
        plist_dict_set_item(record.p, "HostID", plist_new_string(HostIdOf(udid).c_str()));
        plist_dict_set_item(record.p, "SystemBUID", plist_new_string(Buid));
        if (keys_) {
            keys_->AddTo(record.p);
        } else {
            for (const char* key : {"DeviceCertificate", "HostCertificate", "RootCertificate", "HostPrivateKey",
                                    "RootPrivateKey"})
                plist_dict_set_item(record.p, key, plist_new_data("-", 1));
        }
        const std::string xml = ToXml(record.p);
        plist_t r = plist_new_dict();
        plist_dict_set_item(r, "PairRecordData", plist_new_data(xml.data(), xml.size()));
        return SendMux(fd, tag, r);
    }

    void Tunnel(int fd, std::uint32_t tag, std::uint32_t id, std::uint16_t port) {
        std::shared_ptr<SimDevice> d;
        std::string service;
        // The multiplexer's own messages stay on the host; a connection to the
        // device is the one that waits for the device's answer over the cable.
        if (link_.On()) std::this_thread::sleep_for(2 * link_.latency);
        {
            std::lock_guard lock(mutex_);
            d = Find(id);
            if (d && port != LockdownPort) {
                auto it = d->services.find(port);
                if (it != d->services.end()) service = it->second;
            }
            const bool open = d && d->device->Present() &&
                              (port == LockdownPort ? d->device->Connect() == 0 : !service.empty());
            if (!open) {
                SendResult(fd, tag, 3);  // connection refused
                return;
            }
            d->tunnels.insert(fd);
            if (!SendResult(fd, tag, 0)) return;
        }
        if (!d->cable) {
            Answer(fd, *d, port == LockdownPort);
            return;
        }
        // The service talks to one end of a socket pair; the cable carries
        // the other end's bytes to and from the client.
        int pair[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
        px::UniqueFd serviceEnd(pair[0]), cableEnd(pair[1]);
        std::thread relay([fd, &cableEnd, &d] { Relay(fd, cableEnd.Get(), *d->cable); });
        Answer(serviceEnd.Get(), *d, port == LockdownPort);
        serviceEnd.Reset();  // the relay delivers what is left, then ends
        relay.join();
    }

    void Answer(int fd, SimDevice& d, bool lockdown) {
        if (lockdown)
            Lockdown(fd, d);
        else
            FileService(fd, d);
    }

    // Lockdown: 32-bit big-endian length, then a plist, both ways.
    // Once a session starts with TLS, everything until StopSession goes through it.
    void Lockdown(int fd, SimDevice& d) {
        LockdownChannel channel(fd);
        bool session = false;
        for (;;) {
            std::uint32_t len = 0;
            if (!channel.Read(&len, 4, true)) return;
            len = ntohl(len);
            if (len == 0 || len > MaxLockdownMessage) return;
            std::string body(len, '\0');
            if (!channel.Read(body.data(), len, false)) return;
            Plist request(Parse(body));
            const std::string verb = StringItem(request.p, "Request");
            // The tests read this to see which requests a client made.
            std::fprintf(stderr, "lockdown %s %s\n", d.udid.c_str(), verb.c_str());
            Plist reply(plist_new_dict());
            plist_dict_set_item(reply.p, "Request", plist_new_string(verb.c_str()));
            auto fail = [&](const char* error) { plist_dict_set_item(reply.p, "Error", plist_new_string(error)); };
            auto ok = [&] { plist_dict_set_item(reply.p, "Result", plist_new_string("Success")); };
            bool last = false, startTls = false;
            if (verb == "QueryType") {
                plist_dict_set_item(reply.p, "Type", plist_new_string("com.apple.mobile.lockdown"));
            } else if (verb == "GetValue") {
                GetValue(d, StringItem(request.p, "Key"), reply.p);
            } else if (verb == "ValidatePair") {
                plist_t record = plist_dict_get_item(request.p, "PairRecord");
                if (StringItem(record, "HostID") == HostIdOf(d.udid) && d.device->ValidatePairing() == 0)
                    ok();
                else
                    fail("InvalidHostID");
            } else if (verb == "StartSession") {
                if (StringItem(request.p, "HostID") != HostIdOf(d.udid) || d.device->ValidatePairing() != 0) {
                    fail("InvalidHostID");
                } else if (d.device->StartSession() != 0) {
                    fail("SessionInactive");
                } else {
                    session = true;
                    startTls = keys_ != nullptr;
                    plist_dict_set_item(reply.p, "SessionID", plist_new_string("5049584645525259-SESSION"));
                    plist_dict_set_item(reply.p, "EnableSessionSSL", plist_new_bool(keys_ ? 1 : 0));
                }
            } else if (verb == "StopSession") {
                session = false;
                ok();
            } else if (verb == "StartService") {
                const std::string name = StringItem(request.p, "Service");
                if (!session) {
                    fail("NoRunningSession");
                } else if (!d.device->HasService(name)) {
                    fail("InvalidService");
                } else {
                    std::uint16_t port;
                    {
                        std::lock_guard lock(mutex_);
                        port = static_cast<std::uint16_t>(49152 + (nextPort_++ % 16000));
                        d.services[port] = name;
                    }
                    plist_dict_set_item(reply.p, "Service", plist_new_string(name.c_str()));
                    plist_dict_set_item(reply.p, "Port", plist_new_uint(port));
                    plist_dict_set_item(reply.p, "EnableServiceSSL", plist_new_bool(0));
                }
            } else if (verb == "Goodbye") {
                ok();
                last = true;
            } else {
                fail("UnknownRequest");
            }
            const std::string xml = ToXml(reply.p);
            const std::uint32_t be = htonl(static_cast<std::uint32_t>(xml.size()));
            if (!channel.Write(&be, 4) || !channel.Write(xml.data(), xml.size()) || last) return;
            if (startTls) {
                // The tests read these lines to see that the session's TLS ran.
                if (!channel.StartTls(keys_->Context())) {
                    std::fprintf(stderr, "session TLS refused %s\n", d.udid.c_str());
                    return;
                }
                std::fprintf(stderr, "session TLS established %s\n", d.udid.c_str());
            }
        }
    }

    static void GetValue(SimDevice& d, const std::string& key, plist_t reply) {
        std::map<std::string, std::string> values{{"UniqueDeviceID", d.udid}, {"ProductVersion", "4.3.5"}};
        if (auto info = d.device->DeviceInfo())
            for (const auto& [k, v] : *info) {
                if (k == "Model") values["ProductType"] = v;
                values[k] = v;
            }
        if (key.empty()) {
            plist_t all = plist_new_dict();
            for (const auto& [k, v] : values) plist_dict_set_item(all, k.c_str(), plist_new_string(v.c_str()));
            plist_dict_set_item(reply, "Value", all);
            return;
        }
        plist_dict_set_item(reply, "Key", plist_new_string(key.c_str()));
        auto it = values.find(key);
        if (it == values.end())
            plist_dict_set_item(reply, "Error", plist_new_string("MissingValue"));
        else
            plist_dict_set_item(reply, "Value", plist_new_string(it->second.c_str()));
    }

    // The file service: 40-byte header "CFA6LPAA", whole length, header
    // length, packet number, operation (little-endian 64-bit), then the
    // header's own data and the payload.
    static bool SendAfc(int fd, std::uint64_t number, std::uint64_t op, const std::string& headerData,
                        const std::string& payload) {
        std::uint64_t h[5];
        std::memcpy(&h[0], "CFA6LPAA", 8);
        h[2] = 40 + headerData.size();
        h[1] = h[2] + payload.size();
        h[3] = number;
        h[4] = op;
        return WriteAll(fd, h, sizeof h) && WriteAll(fd, headerData.data(), headerData.size()) &&
               WriteAll(fd, payload.data(), payload.size());
    }
    static bool SendStatus(int fd, std::uint64_t number, std::uint64_t code) {
        return SendAfc(fd, number, OpStatus, std::string(reinterpret_cast<const char*>(&code), 8), {});
    }
    static std::string Pairs(const md::KeyValues& kv) {
        std::string out;
        for (const auto& [k, v] : kv) out += k + '\0' + v + '\0';
        return out;
    }

    static void FileService(int fd, SimDevice& d) {
        // What the connection holds open goes back to the device when it ends.
        struct OpenFiles {
            FileSlots& slots;
            std::map<std::uint64_t, std::shared_ptr<md::File>> byHandle;
            ~OpenFiles() { slots.Give(byHandle.size()); }
        } open{*d.slots, {}};
        auto& files = open.byHandle;
        std::uint64_t nextHandle = 1;
        std::vector<char> buffer;
        for (;;) {
            std::uint64_t h[5];
            if (!ReadAll(fd, h, sizeof h) || std::memcmp(&h[0], "CFA6LPAA", 8) != 0) return;
            const std::uint64_t whole = h[1], own = h[2], number = h[3], op = h[4];
            if (own < 40 || whole < own || whole - 40 > MaxAfcRequest) return;
            std::string data(whole - 40, '\0');
            if (!ReadAll(fd, data.data(), data.size())) return;
            auto u64 = [&](std::size_t at) -> std::optional<std::uint64_t> {
                if (data.size() < at + 8) return std::nullopt;
                std::uint64_t v;
                std::memcpy(&v, data.data() + at, 8);
                return v;
            };
            auto path = [&](std::size_t at) { return std::string(data.c_str() + std::min(at, data.size())); };
            bool sent = true;
            switch (op) {
            case OpGetDevInfo: {
                auto info = d.device->DeviceInfo();
                sent = info ? SendAfc(fd, number, OpData, {}, Pairs(*info)) : SendStatus(fd, number, AfcNotFound);
                break;
            }
            case OpGetFileInfo: {
                auto info = d.device->FileInfo(path(0));
                sent = info ? SendAfc(fd, number, OpData, {}, Pairs(*info)) : SendStatus(fd, number, AfcNotFound);
                break;
            }
            case OpReadDir: {
                auto names = d.device->ListDirectory(path(0));
                std::string out;
                if (names)
                    for (const auto& n : *names) out += n + '\0';
                sent = names ? SendAfc(fd, number, OpData, {}, out) : SendStatus(fd, number, AfcNotFound);
                break;
            }
            case OpFileOpen: {
                const auto mode = u64(0);
                if (!mode) {
                    sent = SendStatus(fd, number, AfcBadArg);
                } else if (*mode != 1) {
                    sent = SendStatus(fd, number, AfcPermDenied);  // read-only here
                } else {
                    // Opened first, so that the peak counts only files that were open.
                    int error = 0;
                    auto file = d.device->OpenFile(path(8), error);
                    if (!file) {
                        sent = SendStatus(fd, number, AfcNotFound);
                    } else if (!d.slots->Take()) {
                        sent = SendStatus(fd, number, AfcNoResources);
                    } else {
                        const std::uint64_t handle = nextHandle++;
                        files[handle] = std::move(file);
                        sent = SendAfc(fd, number, OpFileOpenResult,
                                       std::string(reinterpret_cast<const char*>(&handle), 8), {});
                    }
                }
                break;
            }
            case OpRead: {
                const auto handle = u64(0), size = u64(8);
                auto it = handle ? files.find(*handle) : files.end();
                if (it == files.end() || !size) {
                    sent = SendStatus(fd, number, AfcBadArg);
                    break;
                }
                unsigned int len = static_cast<unsigned int>(std::min(*size, MaxAfcRead));
                buffer.resize(len);
                const int rc = it->second->Read(buffer.data(), len);
                if (rc != 0 && !d.device->Present()) return;  // pulled out mid-read: the line goes dead
                sent = rc == 0 ? SendAfc(fd, number, OpData, {}, std::string(buffer.data(), len))
                               : SendStatus(fd, number, AfcReadError);
                break;
            }
            case OpSeek: {
                const auto handle = u64(0), whence = u64(8), offset = u64(16);
                auto it = handle ? files.find(*handle) : files.end();
                if (it == files.end() || !whence || !offset) {
                    sent = SendStatus(fd, number, AfcBadArg);
                    break;
                }
                const int rc = it->second->Seek(static_cast<std::int64_t>(*offset), *whence);
                sent = SendStatus(fd, number, rc == 0 ? AfcOk : AfcBadArg);
                break;
            }
            case OpClose: {
                const auto handle = u64(0);
                const bool closed = handle && files.erase(*handle);
                if (closed) d.slots->Give(1);
                sent = SendStatus(fd, number, closed ? AfcOk : AfcBadArg);
                break;
            }
            default:
                sent = SendStatus(fd, number, AfcNotSupported);
            }
            if (!sent) return;
        }
    }

    std::mutex mutex_;
    std::map<std::uint32_t, std::shared_ptr<SimDevice>> devices_;
    std::set<int> listeners_;
    std::uint32_t nextId_ = 1;
    std::uint32_t nextPort_ = 0;
    const std::unique_ptr<PairKeys> keys_;
    const bool pairedEvents_;
    const LinkModel link_;
    const std::size_t maxOpenFiles_;
    std::unique_ptr<md::Backend> backend_;
};

int stopPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] ssize_t n = ::write(stopPipe[1], &c, 1);
}

// A finite number of at least `least`, or nothing.
std::optional<double> NumberArg(const char* text, double least) {
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    if (errno != 0 || end == text || *end != '\0' || !std::isfinite(v) || v < least) return std::nullopt;
    return v;
}

const char* const Usage =
    "usage: pxdevicesim [--no-paired-events] [--no-session-ssl] [--foreign-host-keys]\n"
    "                   [--link usb2|usb3] [--bandwidth MBPS] [--latency MS]\n"
    "                   [--max-open-files N] <devices-folder> <socket-path>\n";

}  // namespace

int main(int argc, char** argv) {
    bool pairedEvents = true, sessionTls = true, foreignHostKeys = false;
    std::optional<double> mbps, latencyMs;
    double maxOpenFiles = 64;
    std::vector<std::string_view> places;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        std::optional<double> number;
        if (arg == "--no-paired-events" || arg == "--no-session-ssl" || arg == "--foreign-host-keys") {
            if (arg == "--no-paired-events") pairedEvents = false;
            if (arg == "--no-session-ssl") sessionTls = false;
            if (arg == "--foreign-host-keys") foreignHostKeys = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            places.push_back(arg);
            continue;
        }
        ++i;
        if (!value) {
            std::fputs(Usage, stderr);
            return 2;
        }
        // A preset fills only what --bandwidth and --latency leave open.
        if (arg == "--link" && std::string_view(value) == "usb2") {
            mbps = mbps.value_or(35);
            latencyMs = latencyMs.value_or(0.5);
        } else if (arg == "--link" && std::string_view(value) == "usb3") {
            mbps = mbps.value_or(300);
            latencyMs = latencyMs.value_or(0.25);
        } else if (arg == "--bandwidth" && (number = NumberArg(value, 0)) && *number > 0) {
            mbps = number;
        } else if (arg == "--latency" && (number = NumberArg(value, 0))) {
            latencyMs = number;
        } else if (arg == "--max-open-files" && (number = NumberArg(value, 1)) && *number == std::floor(*number) &&
                   *number < 1e6) {
            maxOpenFiles = *number;
        } else {
            std::fprintf(stderr, "pxdevicesim: bad option %s %s\n%s", argv[i - 1], value, Usage);
            return 2;
        }
    }
    if (places.size() != 2) {
        std::fputs(Usage, stderr);
        return 2;
    }
    LinkModel link;
    link.bytesPerSecond = mbps.value_or(0) * 1e6;
    link.latency = std::chrono::nanoseconds(static_cast<std::int64_t>(latencyMs.value_or(0) * 1e6));
    const std::string socketPath(places[1]);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof addr.sun_path) {
        std::fprintf(stderr, "pxdevicesim: socket path too long\n");
        return 2;
    }
    std::memcpy(addr.sun_path, socketPath.c_str(), socketPath.size() + 1);
    std::signal(SIGPIPE, SIG_IGN);
    if (::pipe(stopPipe) != 0) return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);

    // Made before the socket appears, so that its presence means ready.
    std::unique_ptr<PairKeys> keys;
    if (sessionTls && !(keys = PairKeys::Make(foreignHostKeys))) {
        std::fprintf(stderr, "pxdevicesim: cannot make the pair record's keys\n");
        return 1;
    }

    const int listenFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(socketPath.c_str());
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(socketPath.c_str(), 0600) != 0 || ::listen(listenFd, 64) != 0) {
        std::fprintf(stderr, "pxdevicesim: cannot listen on %s: %s\n", socketPath.c_str(), std::strerror(errno));
        return 1;
    }
    static Server server(std::string(places[0]), pairedEvents, link, static_cast<std::size_t>(maxOpenFiles),
                         std::move(keys));
    server.Start();
    for (;;) {
        pollfd fds[2] = {{listenFd, POLLIN, 0}, {stopPipe[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents) break;
        if (fds[0].revents & POLLIN) {
            const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) server.Serve(fd);
        }
    }
    ::unlink(socketPath.c_str());
    // Client threads may still sit in blocking reads; leave without waiting.
    std::fflush(stderr);
    ::_exit(0);
}
