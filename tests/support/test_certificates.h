#pragma once
// Certificates for the TLS tests, made once per test process with the openssl command line in
// a temporary folder: a test CA, and server certificates (each file holds key and certificate)
// that the CA signed for 127.0.0.1 and localhost, for another name, already expired, and one
// that is self-signed. trustTestCa() makes the CA trusted the standard way (SSL_CERT_FILE), for
// the contexts made afterwards in this process and the processes it starts. Qt-free.
#include <string>

namespace tw::test {

struct TestCertificates {
    std::string caFile;      // the CA's certificate (PEM)
    std::string server;      // signed by the CA: IP 127.0.0.1 and ::1, DNS localhost
    std::string otherName;   // signed by the CA for "other.example" only
    std::string expired;     // signed by the CA, for 127.0.0.1, valid only in 2020
    std::string selfSigned;  // for 127.0.0.1, signed by itself
    std::string error;       // why the files could not be made (empty when they were)
    bool ok() const { return error.empty(); }
};

// Made on first use; the folder lives until the process ends.
const TestCertificates& testCertificates();

// SSL_CERT_FILE = the test CA (only it: the system store is not consulted then).
void trustTestCa();
// Back to the system's store alone.
void distrustTestCa();

// SHA-256 fingerprint "AB:CD:..." of the certificate in a PEM file.
std::string fingerprintOf(const std::string& pemFile);

} // namespace tw::test
