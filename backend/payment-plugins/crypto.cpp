// RSA key material and SHA256withRSA signatures: PEM scanning, key parsing and verifying on
// Mbed TLS, signing on Nettle over GMP.
#include "payment-plugins/crypto.h"
#include "payment-plugins/mbedtls_handles.h"

#include <gmp.h>
#include <mbedtls/asn1.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>
#include <nettle/bignum.h>
#include <nettle/rsa.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/base64.h"
#include "platform/text.h"

namespace plugins {
namespace {

constexpr std::string_view kPrivateKeyTextInvalid = "RSA 私钥 PEM 或 Base64 格式无效";
constexpr std::string_view kPrivateKeyFormatInvalid = "RSA 私钥必须为 PKCS#1 或 PKCS#8 格式";
constexpr std::string_view kPublicKeyTextInvalid = "RSA 公钥 PEM 或 Base64 格式无效";
constexpr std::string_view kPublicKeyFormatInvalid = "RSA 公钥格式无效";
constexpr std::string_view kSignatureNotBase64 = "签名不是有效 Base64：";
constexpr std::string_view kSignatureInvalid = "RSA2 签名验证失败";
constexpr size_t kMinimumModulusBits = 1024;

constexpr std::string_view kSignaturePersonalisation = "payment-epay rsa signature";

bool isRSA(const PkContext& key) { return mbedtls_pk_get_type(&key.pk) == MBEDTLS_PK_RSA; }
bool tooShort(const PkContext& key) {
  return mbedtls_pk_get_bitlen(&key.pk) < kMinimumModulusBits;
}

const unsigned char* bytesOf(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::array<unsigned char, 32> sha256(std::string_view data) {
  std::array<unsigned char, 32> digest{};
  mbedtls_sha256(bytesOf(data), data.size(), digest.data(), 0);
  return digest;
}

// ---- Key text ----

// The line that starts at `start`, without its line feed, a carriage return before it, or
// trailing blanks; `next` is where the following line starts.
struct Line {
  std::string_view text;
  size_t next;
};

Line lineAt(std::string_view text, size_t start) {
  size_t end = text.find('\n', start);
  size_t next = end == std::string_view::npos ? text.size() : end + 1;
  std::string_view line = text.substr(start, (end == std::string_view::npos ? text.size() : end) - start);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
    line.remove_suffix(1);
  }
  return {line, next};
}

constexpr std::string_view kBeginPrefix = "-----BEGIN ";
constexpr std::string_view kEndPrefix = "-----END ";
constexpr std::string_view kBoundarySuffix = "-----";

// The label of a begin line, or nullopt when the line is none.
std::optional<std::string_view> beginLabel(std::string_view line) {
  if (!line.starts_with(kBeginPrefix) || !line.ends_with(kBoundarySuffix) ||
      line.size() < kBeginPrefix.size() + kBoundarySuffix.size()) {
    return std::nullopt;
  }
  return line.substr(kBeginPrefix.size(),
                     line.size() - kBeginPrefix.size() - kBoundarySuffix.size());
}

bool isEndLine(std::string_view line, std::string_view label) {
  return line.size() == kEndPrefix.size() + label.size() + kBoundarySuffix.size() &&
         line.starts_with(kEndPrefix) && line.ends_with(kBoundarySuffix) &&
         line.substr(kEndPrefix.size(), label.size()) == label;
}

// Finds the first well-formed PEM block. Each begin line opens a candidate, judged by facts
// about the lines after it: where a run of header lines ends, where the next line that starts
// with "-----" is, whether a body decodes. Neighbouring candidates share those facts (a text of
// begin lines that also read as header lines would otherwise send every candidate to its end),
// so the last answer to each question is kept and the work stays linear in the text.
class PemSearch {
 public:
  explicit PemSearch(std::string_view text) : text_(text) {}

  std::optional<std::string> first() {
    for (size_t start = 0; start < text_.size(); start = lineAt(text_, start).next) {
      if (!text_.substr(start).starts_with(kBeginPrefix)) continue;
      if (auto block = blockAt(start)) return block;
    }
    return std::nullopt;
  }

 private:
  // The decoded body of the candidate whose begin line starts at `start`, or nullopt when it is
  // malformed: no end line, another end label, or a body that is not Base64.
  std::optional<std::string> blockAt(size_t start) {
    Line begin = lineAt(text_, start);
    std::optional<std::string_view> label = beginLabel(begin.text);
    if (!label) return std::nullopt;
    size_t pos = begin.next;
    // Header lines ("Proc-Type: 4,ENCRYPTED", continuations indented) are read and ignored; a
    // blank line may close them. Base64 never holds a colon, so the body cannot be taken for one.
    if (lineAt(text_, pos).text.find(':') != std::string_view::npos) {
      pos = headerRunEnd(pos);
      if (pos < text_.size() && lineAt(text_, pos).text.empty()) pos = lineAt(text_, pos).next;
    }
    size_t end = boundaryFrom(pos);
    if (end == text_.size() || !isEndLine(lineAt(text_, end).text, *label)) return std::nullopt;
    if (pos == failedBody_) return std::nullopt;
    std::string body;
    for (char c : text_.substr(pos, end - pos)) {
      if (!platform::isAsciiSpace(c)) body += c;
    }
    auto decoded = platform::decodeBase64(body);
    if (!decoded) {
      failedBody_ = pos;
      return std::nullopt;
    }
    return std::move(*decoded);
  }

  static bool isHeaderLine(std::string_view line) {
    return line.find(':') != std::string_view::npos ||
           (!line.empty() && (line[0] == ' ' || line[0] == '\t'));
  }

  // Where the run of header lines that holds the line at `pos` ends: the first line after it
  // that is none, or the end of the text.
  size_t headerRunEnd(size_t pos) {
    if (pos < runFrom_ || pos >= runEnd_) {
      runFrom_ = pos;
      while (pos < text_.size() && isHeaderLine(lineAt(text_, pos).text)) pos = lineAt(text_, pos).next;
      runEnd_ = pos;
    }
    return runEnd_;
  }

  // The first line at or after `pos` that starts with "-----", or the end of the text.
  size_t boundaryFrom(size_t pos) {
    if (pos < scanFrom_ || pos > boundary_) {
      scanFrom_ = pos;
      while (pos < text_.size() && !text_.substr(pos).starts_with(kBoundarySuffix)) {
        pos = lineAt(text_, pos).next;
      }
      boundary_ = pos;
    }
    return boundary_;
  }

  static constexpr size_t kNone = std::string_view::npos;

  std::string_view text_;
  size_t runFrom_ = kNone, runEnd_ = kNone;  // every line in [runFrom_, runEnd_) is a header line
  size_t scanFrom_ = kNone, boundary_ = kNone;  // no line in [scanFrom_, boundary_) starts "-----"
  size_t failedBody_ = kNone;  // the start of the last body that did not decode
};

// The text with every white-space character removed: the same characters trimming removes.
std::string withoutWhiteSpace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    std::string_view rest = text.substr(pos);
    size_t leading = static_cast<size_t>(platform::trim(rest).data() - rest.data());
    if (leading > 0) {
      pos += leading;
    } else {
      out += text[pos++];
    }
  }
  return out;
}

// ---- DER ----

// True when the bytes are exactly one DER SEQUENCE: every key structure accepted here is one.
// Mbed TLS's parsers would otherwise ignore bytes after the structure, and would read PEM text
// themselves from a buffer that ends in a zero byte; decoding is ours to decide.
bool isOneSequence(std::string_view der) {
  auto* p = const_cast<unsigned char*>(bytesOf(der));
  const unsigned char* end = p + der.size();
  size_t length = 0;
  return mbedtls_asn1_get_tag(&p, end, &length,
                              MBEDTLS_ASN1_CONSTRUCTED | MBEDTLS_ASN1_SEQUENCE) == 0 &&
         length == static_cast<size_t>(end - p);
}

// PKCS#8 (an RSA key only), then PKCS#1. Mbed TLS tries the DER forms in that order and refuses
// encrypted PKCS#8 without a password; a key of another algorithm is refused by the type test.
// Its random source serves only elliptic-curve keys (deriving their public point), which are
// refused either way, so none is seeded here. Mbed TLS checks the public half alone, so the
// private numbers are checked against it here (the modulus the product of the primes, the
// exponents each other's inverses): an inconsistent key is refused when it is read, not at the
// first order it would sign wrongly.
bool parsePrivateDER(PkContext& key, std::string_view der) {
  if (!isOneSequence(der)) return false;
  int rc = mbedtls_pk_parse_key(&key.pk, bytesOf(der), der.size(), nullptr, 0, nullptr, nullptr);
  return rc == 0 && isRSA(key) && mbedtls_rsa_check_privkey(mbedtls_pk_rsa(key.pk)) == 0;
}

// PKIX, then PKCS#1 RSAPublicKey, then the key of an X.509 certificate (its dates, issuer and
// signature unexamined).
bool parsePublicDER(PkContext& key, std::string_view der) {
  if (!isOneSequence(der)) return false;
  if (mbedtls_pk_parse_public_key(&key.pk, bytesOf(der), der.size()) == 0 && isRSA(key)) {
    return true;
  }
  key.reset();
  mbedtls_x509_crt certificate;
  mbedtls_x509_crt_init(&certificate);
  bool found = mbedtls_x509_crt_parse_der(&certificate, bytesOf(der), der.size()) == 0 &&
               mbedtls_pk_get_type(&certificate.pk) == MBEDTLS_PK_RSA;
  if (found) {
    // Take the key over from the certificate record.
    key.pk = certificate.pk;
    mbedtls_pk_init(&certificate.pk);
  }
  mbedtls_x509_crt_free(&certificate);
  return found;
}

// ---- Signing on Nettle ----
// Nettle's timing-resistant signature (blinded, its result checked against the public key) costs
// less than half of Mbed TLS's; Mbed TLS still reads and checks the key.

// GMP's memory functions: every block GMP lets go, the private numbers' and its work space's, is
// cleared first, so that no key material stays behind in freed memory.
void* gmpAllocate(size_t size) {
  void* block = std::malloc(std::max<size_t>(size, 1));
  // GMP has no way to report a failed allocation; its own allocator aborts too.
  if (block == nullptr) std::abort();
  return block;
}

void gmpFree(void* block, size_t size) {
  mbedtls_platform_zeroize(block, size);
  std::free(block);
}

void* gmpReallocate(void* block, size_t oldSize, size_t newSize) {
  void* moved = gmpAllocate(newSize);
  std::memcpy(moved, block, std::min(oldSize, newSize));
  gmpFree(block, oldSize);
  return moved;
}

// Installs the clearing memory functions, once, before GMP's first allocation: GMP frees each
// block with the functions in place when the block is freed.
void clearGmpMemoryOnRelease() {
  static const bool installed = [] {
    mp_set_memory_functions(gmpAllocate, gmpReallocate, gmpFree);
    return true;
  }();
  (void)installed;
}

// One GMP integer for the length of a scope.
struct GmpInteger {
  GmpInteger() { mpz_init(value); }
  ~GmpInteger() { mpz_clear(value); }
  GmpInteger(const GmpInteger&) = delete;
  GmpInteger& operator=(const GmpInteger&) = delete;
  mpz_t value;
};

// The key's numbers in Nettle's form, for one signature.
struct NettleKey {
  NettleKey() {
    rsa_public_key_init(&publicKey);
    rsa_private_key_init(&privateKey);
  }
  ~NettleKey() {
    rsa_private_key_clear(&privateKey);
    rsa_public_key_clear(&publicKey);
  }
  NettleKey(const NettleKey&) = delete;
  NettleKey& operator=(const NettleKey&) = delete;

  rsa_public_key publicKey;
  rsa_private_key privateKey;
};

// Copies an Mbed TLS integer into a GMP one, through a buffer cleared afterwards.
bool copyInteger(mpz_t out, const mbedtls_mpi& in) {
  std::vector<unsigned char> bytes(mbedtls_mpi_size(&in));
  bool copied = mbedtls_mpi_write_binary(&in, bytes.data(), bytes.size()) == 0;
  if (copied) mpz_import(out, bytes.size(), 1, 1, 1, 0, bytes.data());
  mbedtls_platform_zeroize(bytes.data(), bytes.size());
  return copied;
}

// Fills `out` with the numbers of the key that Mbed TLS parsed and checked: n, e, d, the primes
// and the CRT values (Nettle's c is Mbed TLS's QP, q's inverse modulo p).
bool toNettle(const mbedtls_rsa_context& rsa, NettleKey& out) {
  std::array<mbedtls_mpi, 8> numbers{};
  for (mbedtls_mpi& number : numbers) mbedtls_mpi_init(&number);
  auto& [n, e, d, p, q, dp, dq, qp] = numbers;
  rsa_private_key& key = out.privateKey;
  bool copied = mbedtls_rsa_export(&rsa, &n, &p, &q, &d, &e) == 0 &&
                mbedtls_rsa_export_crt(&rsa, &dp, &dq, &qp) == 0 &&
                copyInteger(out.publicKey.n, n) && copyInteger(out.publicKey.e, e) &&
                copyInteger(key.d, d) && copyInteger(key.p, p) && copyInteger(key.q, q) &&
                copyInteger(key.a, dp) && copyInteger(key.b, dq) && copyInteger(key.c, qp);
  // mbedtls_mpi_free clears the numbers it frees.
  for (mbedtls_mpi& number : numbers) mbedtls_mpi_free(&number);
  return copied && rsa_public_key_prepare(&out.publicKey) == 1 &&
         rsa_private_key_prepare(&key) == 1;
}

// Nettle's source of random bytes (for the blinding) over the CTR-DRBG. Nettle's callback cannot
// fail, so the first failure is kept for the caller to look at afterwards.
struct DrbgRandom {
  mbedtls_ctr_drbg_context* drbg;
  int failure = 0;
};

void drawRandom(void* context, size_t length, uint8_t* out) {
  auto* random = static_cast<DrbgRandom*>(context);
  // The generator gives at most MBEDTLS_CTR_DRBG_MAX_REQUEST bytes a call.
  for (size_t done = 0; done < length; done += MBEDTLS_CTR_DRBG_MAX_REQUEST) {
    size_t piece = std::min<size_t>(length - done, MBEDTLS_CTR_DRBG_MAX_REQUEST);
    int rc = mbedtls_ctr_drbg_random(random->drbg, out + done, piece);
    if (rc != 0 && random->failure == 0) random->failure = rc;
  }
}

std::unexpected<sdk::Error> signingFailed(int mbedtlsError) {
  return sdk::fail("rsa: signing failed (Mbed TLS error " + std::to_string(mbedtlsError) + ")");
}

}  // namespace

PkContext::PkContext() { mbedtls_pk_init(&pk); }
PkContext::~PkContext() { mbedtls_pk_free(&pk); }

void PkContext::reset() {
  mbedtls_pk_free(&pk);
  mbedtls_pk_init(&pk);
}

RandomSource::RandomSource() {
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
}

RandomSource::~RandomSource() {
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
}

int RandomSource::seed(std::string_view personalisation) {
  return mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, bytesOf(personalisation),
                               personalisation.size());
}

class RsaPrivateKey {
 public:
  PkContext context;
};

class RsaPublicKey {
 public:
  PkContext context;
};

void RsaPrivateKeyDeleter::operator()(RsaPrivateKey* key) const { delete key; }
void RsaPublicKeyDeleter::operator()(RsaPublicKey* key) const { delete key; }

std::optional<std::string> decodePEMOrBase64(std::string_view keyText) {
  std::string_view text = platform::trim(keyText);
  if (auto block = PemSearch(text).first()) return block;
  auto bytes = platform::decodeBase64(withoutWhiteSpace(text));
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

sdk::Outcome<RsaPrivateKeyPtr> parseRSAPrivateKey(std::string_view keyText) {
  std::optional<std::string> der = decodePEMOrBase64(keyText);
  if (!der) return sdk::fail(kPrivateKeyTextInvalid);
  RsaPrivateKeyPtr key(new RsaPrivateKey);
  if (!parsePrivateDER(key->context, *der)) {
    return sdk::fail(kPrivateKeyFormatInvalid);
  }
  return key;
}

sdk::Outcome<RsaPublicKeyPtr> parseRSAPublicKey(std::string_view keyText) {
  std::optional<std::string> der = decodePEMOrBase64(keyText);
  if (!der) return sdk::fail(kPublicKeyTextInvalid);
  RsaPublicKeyPtr key(new RsaPublicKey);
  if (!parsePublicDER(key->context, *der)) {
    return sdk::fail(kPublicKeyFormatInvalid);
  }
  return key;
}

sdk::Outcome<std::string> rsaSHA256Sign(const RsaPrivateKey& key, std::string_view data) {
  const PkContext& context = key.context;
  if (tooShort(context)) {
    return sdk::fail("rsa: a key of " + std::to_string(mbedtls_pk_get_bitlen(&context.pk)) +
                     " bits is shorter than the 1024 bits required");
  }
  std::array<unsigned char, 32> digest = sha256(data);
  RandomSource random;
  if (int rc = random.seed(kSignaturePersonalisation); rc != 0) return signingFailed(rc);
  clearGmpMemoryOnRelease();
  NettleKey nettleKey;
  if (!toNettle(*mbedtls_pk_rsa(context.pk), nettleKey)) {
    return sdk::fail("rsa: signing failed (the key does not convert)");
  }
  DrbgRandom draw{&random.drbg};
  GmpInteger signature;
  bool made = rsa_sha256_sign_digest_tr(&nettleKey.publicKey, &nettleKey.privateKey, &draw,
                                        drawRandom, digest.data(), signature.value) == 1;
  if (draw.failure != 0) return signingFailed(draw.failure);
  if (!made) return sdk::fail("rsa: signing failed (the signature does not check)");
  std::string bytes(nettleKey.publicKey.size, '\0');
  nettle_mpz_get_str_256(bytes.size(), reinterpret_cast<uint8_t*>(bytes.data()), signature.value);
  return platform::encodeBase64(bytes);
}

sdk::Status rsaSHA256Verify(const RsaPublicKey& key, std::string_view data,
                            std::string_view signature) {
  return rsaSHA256Verify(
      key, [data](const std::function<void(std::string_view)>& piece) { piece(data); }, signature);
}

sdk::Status rsaSHA256Verify(const RsaPublicKey& key, const DataPieces& data,
                            std::string_view signature) {
  auto bytes = platform::decodeBase64(platform::trim(signature));
  if (!bytes) {
    return sdk::fail(kSignatureNotBase64, sdk::Error::plain(bytes.error()));
  }
  const PkContext& context = key.context;
  if (tooShort(context)) return sdk::fail(kSignatureInvalid);
  std::array<unsigned char, 32> digest{};
  mbedtls_sha256_context sha;
  mbedtls_sha256_init(&sha);
  mbedtls_sha256_starts(&sha, 0);
  data([&](std::string_view piece) { mbedtls_sha256_update(&sha, bytesOf(piece), piece.size()); });
  mbedtls_sha256_finish(&sha, digest.data());
  mbedtls_sha256_free(&sha);
  if (mbedtls_pk_verify(&context.pk, MBEDTLS_MD_SHA256, digest.data(), digest.size(),
                        bytesOf(*bytes), bytes->size()) != 0) {
    return sdk::fail(kSignatureInvalid);
  }
  return {};
}

}  // namespace plugins
