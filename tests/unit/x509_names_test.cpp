// Tests of x509_names: certificate names read as OpenSSL reads them, and their canonical form and
// hash equal to OpenSSL's (which names the files of hashed folders), on names of every string
// type, spacing and script, and on every certificate of the machine's bundle.
#include "platform/x509_names.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using Name = std::unique_ptr<X509_NAME, decltype(&X509_NAME_free)>;

std::string der(const X509_NAME* name) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509_NAME(const_cast<X509_NAME*>(name), &bytes);
  if (length < 0) return {};
  std::string out(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  return out;
}

uint32_t opensslHash(const X509_NAME* name) {
  return static_cast<uint32_t>(X509_NAME_hash_ex(name, nullptr, nullptr, nullptr));
}

// An attribute: its short name, ASN.1 string type, raw bytes, and whether it joins the RDN
// before it (a multi-valued RDN).
struct Attribute {
  const char* field;
  int type;
  std::string bytes;
  bool sameRdn = false;
};

Name makeName(const std::vector<Attribute>& attributes) {
  Name name(X509_NAME_new(), &X509_NAME_free);
  for (const Attribute& a : attributes) {
    EXPECT_EQ(X509_NAME_add_entry_by_txt(name.get(), a.field, a.type,
                                         reinterpret_cast<const unsigned char*>(a.bytes.data()),
                                         static_cast<int>(a.bytes.size()), -1, a.sameRdn ? -1 : 0),
              1)
        << a.field;
  }
  return name;
}

struct NameCase {
  const char* name;
  std::vector<Attribute> attributes;
};

std::vector<NameCase> nameCases() {
  return {
      {"Empty", {}},
      {"Utf8", {{"O", V_ASN1_UTF8STRING, "Payment Test"}, {"CN", V_ASN1_UTF8STRING, "Root CA"}}},
      {"Printable", {{"C", V_ASN1_PRINTABLESTRING, "CN"}, {"CN", V_ASN1_PRINTABLESTRING, "Root CA"}}},
      {"UpperCase", {{"CN", V_ASN1_UTF8STRING, "ROOT CA"}}},
      {"OddSpacing", {{"CN", V_ASN1_UTF8STRING, " \t Root \n\n  CA\r "}}},
      {"OnlySpaces", {{"CN", V_ASN1_PRINTABLESTRING, "   "}}},
      {"NonAscii", {{"O", V_ASN1_UTF8STRING, "支付 测试"}, {"CN", V_ASN1_UTF8STRING, "Ünïcødé  ÇA"}}},
      {"NonAsciiNextToSpaces", {{"CN", V_ASN1_UTF8STRING, "\u00a0 É \u3000 é "}}},
      {"Latin1Teletex", {{"CN", V_ASN1_T61STRING, "Caf\xe9 CA"}}},
      {"Ia5String", {{"emailAddress", V_ASN1_IA5STRING, " CA@Example.COM"}, {"CN", V_ASN1_UTF8STRING, "CA"}}},
      {"BmpString", {{"CN", V_ASN1_BMPSTRING, std::string("\x00R\x00o\x4e\x2d\x00 \x00 \x00" "A", 12)}}},
      {"UniversalString",
       {{"CN", V_ASN1_UNIVERSALSTRING, std::string("\0\0\0U\0\0\0 \0\x01\xf6\x00", 12)}}},
      {"NumericStringKeptAsItIs", {{"serialNumber", V_ASN1_NUMERICSTRING, "0012 34"},
                                   {"CN", V_ASN1_UTF8STRING, "CA"}}},
      {"MultiValuedRdn", {{"O", V_ASN1_UTF8STRING, "Zeta"},
                          {"OU", V_ASN1_UTF8STRING, "Alpha Unit"},
                          {"CN", V_ASN1_PRINTABLESTRING, "A", true}}},
  };
}

class NameHashes : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameHashes, AreOpenSslsHash) {
  const Name name = makeName(GetParam().attributes);
  const std::string bytes = der(name.get());
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(platform::nameHash(bytes), opensslHash(name.get()));
}

INSTANTIATE_TEST_SUITE_P(X509Names, NameHashes, ::testing::ValuesIn(nameCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// One CA's name written in other string types, case and spacing has one canonical form; another
// name has another.
TEST(X509Names, CanonicalFormsMatchAcrossStringTypesCaseAndSpacing) {
  const std::string printable =
      der(makeName({{"O", V_ASN1_PRINTABLESTRING, "Trust Test"}, {"CN", V_ASN1_PRINTABLESTRING, "Root CA"}}).get());
  const std::string utf8 =
      der(makeName({{"O", V_ASN1_UTF8STRING, " TRUST  test"}, {"CN", V_ASN1_UTF8STRING, "root ca "}}).get());
  const std::string bmp = der(makeName({{"O", V_ASN1_BMPSTRING, std::string("\0T\0r\0u\0s\0t\0 \0T\0e\0s\0t", 20)},
                                        {"CN", V_ASN1_UTF8STRING, "Root CA"}})
                                  .get());
  const std::string other =
      der(makeName({{"O", V_ASN1_UTF8STRING, "Trust Test"}, {"CN", V_ASN1_UTF8STRING, "Root CB"}}).get());
  ASSERT_NE(printable, utf8);
  EXPECT_EQ(platform::canonicalName(printable), platform::canonicalName(utf8));
  EXPECT_EQ(platform::canonicalName(printable), platform::canonicalName(bmp));
  EXPECT_NE(platform::canonicalName(printable), platform::canonicalName(other));
  EXPECT_EQ(platform::nameHash(printable), platform::nameHash(utf8));
}

TEST(X509Names, UnreadableNamesHaveNoCanonicalForm) {
  for (const std::string& bytes :
       {std::string(), std::string("\x30\x05\x31\x03", 4), std::string("\x31\x00", 2),
        // A UTF8String that is no UTF-8.
        std::string("\x30\x0c\x31\x0a\x30\x08\x06\x03\x55\x04\x03\x0c\x01\xff", 14)}) {
    EXPECT_EQ(platform::canonicalName(bytes), std::nullopt);
    EXPECT_EQ(platform::nameHash(bytes), std::nullopt);
  }
}

// Every certificate of a PEM text as OpenSSL reads it.
void forEachCertificate(const std::string& pem, const std::function<void(X509*)>& each) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())),
                                                &BIO_free);
  while (X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
    each(certificate);
    X509_free(certificate);
  }
}

void expectNamesAsOpenSsl(X509* certificate) {
  unsigned char* bytes = nullptr;
  const int length = i2d_X509(certificate, &bytes);
  ASSERT_GT(length, 0);
  const std::string whole(reinterpret_cast<char*>(bytes), static_cast<size_t>(length));
  OPENSSL_free(bytes);
  const auto names = platform::readCertificateNames(whole);
  ASSERT_TRUE(names.has_value());
  EXPECT_EQ(names->subject, der(X509_get_subject_name(certificate)));
  EXPECT_EQ(names->issuer, der(X509_get_issuer_name(certificate)));
  EXPECT_EQ(platform::nameHash(names->subject),
            static_cast<uint32_t>(X509_subject_name_hash(certificate)));
  // The start of a certificate is enough; less than its names is not.
  const size_t end = static_cast<size_t>(names->subject.data() + names->subject.size() - whole.data());
  EXPECT_TRUE(platform::readCertificateNames(whole.substr(0, end)).has_value());
  EXPECT_FALSE(platform::readCertificateNames(whole.substr(0, end - 1)).has_value());
}

TEST(X509Names, FixtureCertificatesAreReadAsOpenSslReadsThem) {
  for (const char* fixture : {"tls/ca.pem", "tls/localhost.pem", "tls/hostile-names.pem",
                              "rsa2048_cert.pem", "ec_cert.pem"}) {
    SCOPED_TRACE(fixture);
    forEachCertificate(readFixture(fixture), expectNamesAsOpenSsl);
  }
}

// Real CAs' names: many scripts, string types and spellings.
TEST(X509Names, TheMachinesBundleIsReadAsOpenSslReadsIt) {
  std::ifstream file("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
  if (!file) GTEST_SKIP() << "no Debian bundle on this machine";
  std::stringstream pem;
  pem << file.rdbuf();
  size_t count = 0;
  forEachCertificate(pem.str(), [&count](X509* certificate) {
    ++count;
    expectNamesAsOpenSsl(certificate);
  });
  EXPECT_GT(count, 0u);
}

}  // namespace
