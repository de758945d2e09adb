#include <map>
#include <mutex>
#include "net/tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace wrenholm::test {
namespace {

// Every setup failure becomes a runtime_error, so a broken fixture fails the test instead of
// running on with a half-made server.
void require(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test TLS server: ") + what);
    }
}

std::unique_ptr<EVP_PKEY, PkeyFree> make_key() {
    // An EC key on the P-256 curve; null means generation failed.
    std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
    require(key != nullptr, "key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    // The context names issuer and subject so that values such as "hash" and "keyid:always" are
    // computed from these certificates; with no config database, values must be given inline.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    require(ext != nullptr, "bad certificate extension");
    const int added = X509_add_ext(cert, ext, -1);
    // X509_add_ext keeps its own copy, so the extension is freed before the result is checked,
    // whether or not adding worked.
    X509_EXTENSION_free(ext);
    require(added == 1, "certificate extension not added");
}

// issuer == nullptr makes a self-signed certificate.
std::unique_ptr<X509, X509Free> make_certificate(EVP_PKEY* key, const std::string& common_name, long serial,
                                                  X509* issuer, EVP_PKEY* issuer_key,
                                                  const std::vector<std::string>& dns_names) {
    std::unique_ptr<X509, X509Free> cert(X509_new());
    require(cert != nullptr, "X509_new failed");
    X509* x = cert.get();
    // Version numbers are zero-based: 2 means X.509 v3, which the extensions below need.
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    // Valid from one hour before now until one day after.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name.c_str()),
                               -1, -1, 0);
    // A self-signed certificate is its own signer: its subject becomes the issuer name.
    X509* signer = issuer != nullptr ? issuer : x;
    X509_set_issuer_name(x, X509_get_subject_name(signer));
    add_extension(x, signer, NID_subject_key_identifier, "hash");
    // The CA may sign certificates; the leaf may only serve TLS and carries the names in its
    // subject alternative name.
    if (issuer == nullptr) {
        add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        std::string names;
        // For {"a.test", "b.test"} this builds "DNS:a.test,DNS:b.test".
        for (const auto& dns : dns_names) {
            names += (names.empty() ? "DNS:" : ",DNS:") + dns;
        }
        add_extension(x, signer, NID_authority_key_identifier, "keyid:always");
        add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(x, signer, NID_key_usage, "critical,digitalSignature");
        add_extension(x, signer, NID_ext_key_usage, "serverAuth");
        add_extension(x, signer, NID_subject_alt_name, names);
    }
    // Signs with the issuer's key when there is one, else with the certificate's own key, using
    // SHA-256.
    require(X509_sign(x, issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "signing failed");
    return cert;
}

// Writes from a server thread to a client that has gone raise SIGPIPE; kept pending on this thread
// and dropped with it, so the test program's own signal handling stays untouched.
void block_sigpipe_on_this_thread() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    // With SIGPIPE blocked, a write to a closed peer fails with an error, which send reports as
    // false.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

// One set per distinct list, made on first request under a static mutex; later calls return the
// stored one. The reference stays valid for the whole program because std::map never moves its
// nodes. Lists compare in order, so {a, b} and {b, a} make two sets.
const TestCertificates& TestCertificates::shared(const std::vector<std::string>& dns_names) {
    static std::mutex mutex;
    static std::map<std::vector<std::string>, TestCertificates> made;
    std::lock_guard lock(mutex);
    auto found = made.find(dns_names);
    if (found == made.end()) found = made.emplace(dns_names, make(dns_names)).first;
    return found->second;
}

// dns_names must not be empty: its first name becomes the server certificate's common name. The CA
// gets serial 1, the server certificate serial 2.
TestCertificates TestCertificates::make(const std::vector<std::string>& dns_names) {
    TestCertificates c;
    c.ca_key = make_key();
    c.ca = make_certificate(c.ca_key.get(), "Wrenholm Test CA", 1, nullptr, nullptr, {});
    c.server_key = make_key();
    c.server = make_certificate(c.server_key.get(), dns_names.front(), 2, c.ca.get(), c.ca_key.get(), dns_names);
    return c;
}

// The file is closed before the write result is checked, so a failed write still releases the
// handle.
void TestCertificates::write_ca_pem(const std::filesystem::path& file) const {
    FILE* out = std::fopen(file.c_str(), "w");
    require(out != nullptr, "cannot write the CA file");
    const int written = PEM_write_X509(out, ca.get());
    std::fclose(out);
    require(written == 1, "PEM_write_X509 failed");
}

// An empty send succeeds without touching the connection; any SSL_write result of zero or less, as
// from a client that closed, gives false.
bool ServedRequest::send(std::string_view bytes) {
    return bytes.empty() || SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) > 0;
}

// Each permit lets one wait go on, and permits given before the wait are counted, so permit may
// come first. Stopping wins even when permits remain.
bool ServedRequest::wait_for_permit() {
    std::unique_lock lock(server_.mutex_);
    server_.changed_.wait(lock, [&] { return server_.stopping_ || server_.permits_ > 0; });
    if (server_.stopping_) {
        return false;
    }
    --server_.permits_;
    return true;
}

// Returns only after stop has set stopping_ and notified changed_.
void ServedRequest::wait_until_stopped() {
    std::unique_lock lock(server_.mutex_);
    server_.changed_.wait(lock, [&] { return server_.stopping_; });
}

// Port 0 lets the kernel choose, read back with getsockname. The wake pipe exists before the
// acceptor starts, since accept_loop polls it at once.
TlsTestServer::TlsTestServer(const TestCertificates& certificates, Script script) : script_(std::move(script)) {
    ctx_.reset(SSL_CTX_new(TLS_server_method()));
    require(ctx_ != nullptr, "SSL_CTX_new failed");
    require(SSL_CTX_use_certificate(ctx_.get(), certificates.server.get()) == 1, "certificate not usable");
    require(SSL_CTX_use_PrivateKey(ctx_.get(), certificates.server_key.get()) == 1, "key not usable");

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    require(listen_fd_ >= 0, "socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    require(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed");
    require(::listen(listen_fd_, 16) == 0, "listen failed");
    socklen_t length = sizeof address;
    require(::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname failed");
    port_ = ntohs(address.sin_port);
    require(::pipe2(wake_pipe_, O_CLOEXEC) == 0, "pipe failed");
    acceptor_ = std::thread([this] { accept_loop(); });
}

// stop joins every thread first, so none still uses the descriptors closed after it.
TlsTestServer::~TlsTestServer() {
    stop();
    ::close(listen_fd_);
    ::close(wake_pipe_[0]);
    ::close(wake_pipe_[1]);
}

std::vector<std::string> TlsTestServer::connect_to(const std::vector<std::string>& hosts) const {
    std::vector<std::string> mappings;
    for (const auto& host : hosts) {
        mappings.push_back(host + ":443:127.0.0.1:" + std::to_string(port_));
    }
    return mappings;
}

void TlsTestServer::permit() {
    {
        std::lock_guard lock(mutex_);
        ++permits_;
    }
    changed_.notify_all();
}

std::vector<std::string> TlsTestServer::request_heads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

// Shutting sockets down under the lock matters: serve erases its fd under the same lock before
// closing it, so a number shut down here always belongs to a connection still open.
void TlsTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        // Unblocks scripts and handshakes waiting on a client that will not send anything more.
        for (const int fd : open_fds_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    // The byte on the wake pipe makes the acceptor's poll return so it can leave.
    changed_.notify_all();
    const char byte = 0;
    static_cast<void>(::write(wake_pipe_[1], &byte, 1));
    acceptor_.join();
    // The acceptor has ended, so nothing adds to the list any more.
    for (auto& connection : connections_) {
        connection.join();
    }
}

void TlsTestServer::accept_loop() {
    block_sigpipe_on_this_thread();
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is tried again.
        if (::poll(fds, 2, -1) < 0) {
            continue;
        }
        // The wake pipe is checked before the listening socket, so stop wins even when a
        // connection is waiting.
        if (fds[1].revents != 0) {
            return;
        }
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Under the lock, checking stopping_, inserting into open_fds_ and adding the thread
        // happen as one step against stop: a connection is either closed here, or registered
        // before stop can shut it down and join it.
        std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(fd);
            return;
        }
        // Small scripted writes go out at once instead of waiting on the client's delayed ACK.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        open_fds_.insert(fd);
        connections_.emplace_back([this, fd] { serve(fd); });
    }
}

void TlsTestServer::serve(int fd) {
    block_sigpipe_on_this_thread();
    // A null SSL or failed handshake skips the request; the fd is still unregistered and closed
    // below.
    SSL* ssl = SSL_new(ctx_.get());
    if (ssl != nullptr) {
        SSL_set_fd(ssl, fd);
        if (SSL_accept(ssl) == 1) {
            std::string head;
            char chunk[4096];
            // Reads until the blank line that ends the head, or until the peer closes or a read
            // fails; bytes past the blank line in the same read stay in head.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const int n = SSL_read(ssl, chunk, sizeof chunk);
                if (n <= 0) {
                    break;
                }
                head.append(chunk, static_cast<std::size_t>(n));
            }
            // Only a complete head is recorded and given to the script; after the script the
            // server sends its TLS close.
            if (head.find("\r\n\r\n") != std::string::npos) {
                {
                    std::lock_guard lock(mutex_);
                    heads_.push_back(head);
                }
                ServedRequest request(*this, ssl, head);
                script_(request);
                SSL_shutdown(ssl);
            }
        }
        SSL_free(ssl);
    }
    // Empties this thread's OpenSSL error queue, which a failed handshake or read leaves filled.
    ERR_clear_error();
    {
        // Unregistered before close, so stop never shuts down a number the system may hand out
        // again.
        std::lock_guard lock(mutex_);
        open_fds_.erase(fd);
    }
    ::close(fd);
}

void serve_trusted(std::optional<TlsTestServer>& server, const std::vector<std::string>& dns_names,
                   const std::filesystem::path& ca_file, TlsTestServer::Script script) {
    const TestCertificates& certificates = TestCertificates::shared(dns_names);
    // The old server is stopped and destroyed first, so its threads end before the new one starts;
    // the CA file is written once the new server is listening.
    server.reset();
    server.emplace(certificates, std::move(script));
    certificates.write_ca_pem(ca_file);
}

}  // namespace wrenholm::test
