// A self-signed certificate and key made in the test, and TCP pairs on loopback.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace brevane::share::tls_testing {

// Makes what a TLS test needs without any files: a throwaway P-256 key with a self-signed
// certificate, both as PEM text, and a connected pair of loopback TCP sockets. make_identity
// builds the OpenSSL objects, writes them into memory BIOs and lets bio_text turn those into
// strings and free them. The caller owns both descriptors from tcp_pair and has to close them.
struct Identity {
    std::string cert_pem;
    std::string key_pem;
};

inline std::string bio_text(BIO* b) {
    char* data = nullptr;
    // The pointer leads into the BIO's own buffer, which has no terminating zero, so the bytes are
    // copied by length before BIO_free.
    const long n = BIO_get_mem_data(b, &data);
    std::string s(data, static_cast<std::size_t>(n));
    BIO_free(b);
    return s;
}

inline Identity make_identity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("test host"), -1, -1, 0);
    // Issuer equal to subject makes the certificate self-signed. Signing comes last because the
    // signature covers the fields set above.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    BIO* cb = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(cb, cert);
    BIO* kb = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(kb, key, nullptr, nullptr, 0, nullptr, nullptr);
    Identity id{bio_text(cb), bio_text(kb)};
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

// A connected pair of TCP sockets over 127.0.0.1: {client, server}.
inline std::pair<int, int> tcp_pair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    // Port 0 was bound, so the kernel chose a free one; getsockname writes it into addr for the
    // connect below.
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The connection already waits in the listen backlog, so one thread can connect first and
    // accept afterwards.
    const int server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
    return {client, server};
}

}  // namespace brevane::share::tls_testing
