#pragma once

// A loopback HTTPS server for the HTTP client's tests. It stands in for the maker's two web hosts
// with a certificate from a test CA made in memory at start, and answers each request with a
// scripted exchange. Clients reach it by host name through curl's connect-to mapping.

#include <optional>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace wrenholm::test {

// A client's wait that must outlast the TLS handshake with this server before what a test is about (a
// stalled or trickling body): a request's waits are counted from its start, and the handshake has taken
// more than 300 ms under the sanitizers on a loaded machine. A test that waits one out pays it once.
inline constexpr std::chrono::milliseconds kLongerThanAHandshake{5000};

struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};

// A CA and one server certificate it signed for the given DNS names, all in memory.
struct TestCertificates {
    std::unique_ptr<EVP_PKEY, PkeyFree> ca_key;
    std::unique_ptr<X509, X509Free> ca;
    std::unique_ptr<EVP_PKEY, PkeyFree> server_key;
    std::unique_ptr<X509, X509Free> server;

    static TestCertificates make(const std::vector<std::string>& dns_names);
    // One set per list of names for the whole test program: making keys is slow, and every suite
    // of the TLS tests would otherwise make its own in the same way.
    static const TestCertificates& shared(const std::vector<std::string>& dns_names);
    // Writes the CA certificate as PEM, for a client's trust file.
    void write_ca_pem(const std::filesystem::path& file) const;
};

class TlsTestServer;

// One request as the script sees it: the request head, and the means to answer.
class ServedRequest {
public:
    ServedRequest(TlsTestServer& server, SSL* ssl, std::string head)
        : server_(server), ssl_(ssl), head_(std::move(head)) {}

    [[nodiscard]] const std::string& head() const { return head_; }
    // Sends bytes in one write; false when the client is gone.
    bool send(std::string_view bytes);
    // Blocks until the test calls TlsTestServer::permit; false when the server stops first.
    bool wait_for_permit();
    // Blocks until the server stops: a peer that never answers.
    void wait_until_stopped();

private:
    TlsTestServer& server_;
    SSL* ssl_;
    std::string head_;
};

class TlsTestServer {
public:
    using Script = std::function<void(ServedRequest&)>;

    // Listens on 127.0.0.1 with a free port; each connection gets one request, answered by `script`,
    // after which the server closes the connection.
    TlsTestServer(const TestCertificates& certificates, Script script);
    ~TlsTestServer();
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    [[nodiscard]] int port() const { return port_; }
    // "HOST:443:127.0.0.1:PORT" for each host, for the client's connect-to option.
    [[nodiscard]] std::vector<std::string> connect_to(const std::vector<std::string>& hosts) const;
    // Lets one waiting (or the next) wait_for_permit go on.
    void permit();
    [[nodiscard]] std::vector<std::string> request_heads() const;

private:
    friend class ServedRequest;

    void accept_loop();
    void serve(int fd);
    void stop();

    std::unique_ptr<SSL_CTX, SslCtxFree> ctx_;
    Script script_;
    int listen_fd_ = -1;
    int port_ = 0;
    int wake_pipe_[2] = {-1, -1};

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    int permits_ = 0;
    std::set<int> open_fds_;
    std::vector<std::string> heads_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

// Starts a server for the names (replacing one already there) with the shared certificates, and
// writes their CA to ca_file for the client to trust.
void serve_trusted(std::optional<TlsTestServer>& server, const std::vector<std::string>& dns_names,
                   const std::filesystem::path& ca_file, TlsTestServer::Script script);

}  // namespace wrenholm::test
