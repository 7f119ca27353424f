// Test helper: a result service on the loopback interface, over plain HTTP
// or over TLS with a self-signed certificate made at start. Each connection
// gets the scripted reply; every request is recorded.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace test_support {

// One received request: its head (request line and headers) and its body.
struct RecordedRequest {
  std::string head;
  std::string body;

  // Searches lower-cased copies so that case does not matter, then cuts the value from the
  // untouched head, where the offsets are the same. The CRLF in front of the key keeps the name
  // from matching the tail of a longer header name. A header that is absent gives an empty string.
  std::string header(const std::string& name) const {
    std::string lower_head = lower(head), key = "\r\n" + lower(name) + ":";
    size_t at = lower_head.find(key);
    if (at == std::string::npos) return "";
    size_t start = head.find_first_not_of(' ', at + key.size());
    // The last header has no CRLF behind it, because head ends before the blank line; find then
    // gives npos and the substring runs to the end.
    return head.substr(start, head.find("\r\n", start) - start);
  }
  // Takes what lies between the first two spaces of the request line: in "POST /a HTTP/1.1" they
  // are at 4 and 7, so two characters from index 5 give "/a".
  std::string target() const {
    size_t first = head.find(' ');
    return head.substr(first + 1, head.find(' ', first + 1) - first - 1);
  }
  // The multipart form's parts as (name, content), in order.
  std::vector<std::pair<std::string, std::string>> form_parts() const {
    std::vector<std::pair<std::string, std::string>> parts;
    std::string type = header("Content-Type");
    size_t b = type.find("boundary=");
    if (b == std::string::npos) return parts;
    // The 9 steps over "boundary=". The rest of the value is used as it stands, so the boundary
    // has to be the last parameter and unquoted.
    std::string boundary = "--" + type.substr(b + 9);
    size_t at = body.find(boundary);
    while (at != std::string::npos) {
      size_t head_start = at + boundary.size();
      // Two dashes right behind a boundary mark the end of the form, not another part.
      if (body.compare(head_start, 2, "--") == 0) break;
      size_t head_end = body.find("\r\n\r\n", head_start);
      // The CRLF before a boundary belongs to the delimiter, so searching for both together keeps
      // it out of the part's content.
      size_t next = body.find("\r\n" + boundary, head_end);
      if (head_end == std::string::npos || next == std::string::npos) break;
      std::string part_head = body.substr(head_start, head_end - head_start);
      size_t n = part_head.find("name=\"");
      std::string name = part_head.substr(n + 6, part_head.find('"', n + 6) - n - 6);
      parts.emplace_back(name, body.substr(head_end + 4, next - head_end - 4));
      // Steps over that CRLF, so that at again points to the dashes of a boundary, as after the
      // first find.
      at = next + 2;
    }
    return parts;
  }

 private:
  static std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  }
};

// One background thread accepts and answers connections, one at a time, while the test thread sets
// the script and reads the records. The mutex guards the script and the records; the stop flag and
// the connection count are atomic.
class LoopbackResultService {
 public:
  enum class Behaviour {
    kReply,       // answer with status and body
    kCloseSilently,  // read the request, then close without a byte
    kStall,       // read the request, then send nothing until stopped
    kTrickle,     // send the head, then a byte of body every 100 ms until stopped
  };

  // The order matters: the port must be known before the TLS setup, which puts it in the
  // certificate's file name, and the thread starts last because it uses the listener and the
  // context. A client may connect as soon as this returns, since the socket is already listening.
  explicit LoopbackResultService(bool tls) : tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system pick a free one; getsockname then reads it back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("loopback service: cannot listen");
    port_ = ntohs(address.sin_port);
    if (tls_) make_tls_context();
    thread_ = std::thread([this] { serve(); });
  }

  ~LoopbackResultService() {
    // The thread must have ended before the listener and the context are released, as it uses
    // both. While idle it sees the flag within one 50 ms poll.
    stop_ = true;
    thread_.join();
    ::close(listener_);
    if (context_) SSL_CTX_free(context_);
    if (!certificate_file_.empty()) std::filesystem::remove(certificate_file_);
  }

  // Also ends any other behaviour set before. A request already recorded keeps the script it was
  // given.
  void reply(int status, const std::string& body) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = Behaviour::kReply;
    status_ = status;
    reply_body_ = body;
  }
  void set_behaviour(Behaviour behaviour) {
    std::lock_guard<std::mutex> lock(mutex_);
    behaviour_ = behaviour;
  }

  // "127.0.0.1:<port>".
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  // A PEM file holding the service's certificate (TLS only).
  const std::string& certificate_file() const { return certificate_file_; }

  // Returns a copy, so the caller can read it while the thread appends. A request is recorded
  // before its reply is sent, so a client that has its reply finds its request here.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  // Counts accepted connections before the TLS handshake, so a client that refuses the certificate
  // raises this number without adding a request.
  int connections() const { return connections_; }

 private:
  void make_tls_context() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -60);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Naming the subject as issuer, and signing below with the certificate's own key, makes it
    // self-signed.
    X509_set_issuer_name(certificate, name);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, certificate, certificate, nullptr, nullptr, 0);
    // Clients that connect by address compare it with the IP entry of the alternative name.
    // CA:TRUE lets the same certificate serve as the root that a client is told to trust.
    for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                              std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
      X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      X509_add_ext(certificate, extension, -1);
      X509_EXTENSION_free(extension);
    }
    // The signature covers the names, dates, key and extensions, so it has to come after all of
    // them.
    X509_sign(certificate, key, EVP_sha256());

    // Process id and port together keep the files of services running at the same time apart.
    certificate_file_ = (std::filesystem::temp_directory_path() /
                         ("loopback_service_" + std::to_string(::getpid()) + "_" +
                          std::to_string(port_) + ".pem"))
                            .string();
    FILE* file = std::fopen(certificate_file_.c_str(), "w");
    PEM_write_X509(file, certificate);
    std::fclose(file);

    context_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(context_, certificate);
    SSL_CTX_use_PrivateKey(context_, key);
    // The context holds its own references to the certificate and the key, so these can go.
    X509_free(certificate);
    EVP_PKEY_free(key);
  }

  void serve() {
    while (!stop_) {
      pollfd ready{listener_, POLLIN, 0};
      // The short time-out brings the loop back to the stop flag even when nobody connects.
      if (::poll(&ready, 1, 50) <= 0) continue;
      int connection = ::accept(listener_, nullptr, nullptr);
      if (connection < 0) continue;
      ++connections_;
      handle(connection);
      ::close(connection);
    }
  }

  void handle(int connection) {
    SSL* ssl = nullptr;
    if (tls_) {
      ssl = SSL_new(context_);
      SSL_set_fd(ssl, connection);
      if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
        SSL_free(ssl);
        return;
      }
    }
    // A result of zero or less means end, error or, on a plain connection, five seconds without
    // data; the callers stop reading in each case.
    auto receive = [&](char* buffer, int size) {
      if (ssl) return SSL_read(ssl, buffer, size);
      pollfd ready{connection, POLLIN, 0};
      if (::poll(&ready, 1, 5000) <= 0) return -1;
      return static_cast<int>(::recv(connection, buffer, size, 0));
    };
    auto send_all = [&](const std::string& text) {
      // Without MSG_NOSIGNAL, a plain client that has already hung up could end the whole test
      // process with SIGPIPE.
      if (ssl) SSL_write(ssl, text.data(), static_cast<int>(text.size()));
      else ::send(connection, text.data(), text.size(), MSG_NOSIGNAL);
    };

    RecordedRequest request;
    std::string data;
    char buffer[4096];
    size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
      int got = receive(buffer, sizeof(buffer));
      if (got <= 0) break;
      data.append(buffer, got);
      // Searches all the data so far, because the blank line may be split between two reads.
      head_end = data.find("\r\n\r\n");
    }
    if (head_end != std::string::npos) {
      request.head = data.substr(0, head_end);
      // The leading zero turns a missing header into "0", where stoul would throw on an empty
      // string; "012" still reads as 12.
      size_t length = std::stoul("0" + request.header("Content-Length"));
      // The read that completed the head may already have brought part of the body.
      request.body = data.substr(head_end + 4);
      while (request.body.size() < length) {
        int got = receive(buffer, sizeof(buffer));
        if (got <= 0) break;
        request.body.append(buffer, got);
      }
    }

    Behaviour behaviour;
    int status;
    std::string body;
    {
      // The script is copied and the lock dropped before anything is sent, so a stalled or
      // trickling connection does not block requests() or reply().
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back(request);
      behaviour = behaviour_;
      status = status_;
      body = reply_body_;
    }
    if (behaviour == Behaviour::kReply) {
      send_all("HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
               std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
    } else if (behaviour == Behaviour::kTrickle) {
      // Ten bytes a second: above any low-speed limit, below any end.
      send_all("HTTP/1.1 200 Scripted\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\n");
      while (!stop_) {
        send_all(" ");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    } else if (behaviour == Behaviour::kStall) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ssl) {
      // Only a complete reply gets the TLS closing message; the other behaviours break off without
      // one.
      if (behaviour == Behaviour::kReply) SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  bool tls_;
  int listener_ = -1;
  int port_ = 0;
  SSL_CTX* context_ = nullptr;
  std::string certificate_file_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  Behaviour behaviour_ = Behaviour::kReply;
  int status_ = 200;
  std::string reply_body_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace test_support
