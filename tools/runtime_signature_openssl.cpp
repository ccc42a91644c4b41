// The setup program's Authenticode signature with libcrypto and zlib (Linux):
// the program is inflated from the archive into memory, its PE image hashed
// as Authenticode hashes it (all but the checksum, the certificate table's
// directory entry and the table itself), the hash compared with the one the
// signature states, the signature checked over that statement, and the
// signer's certificate checked against the trusted roots. Validity periods
// are left to Windows, which honours a time-stamp that this check does not
// read: the runtime's real setup program is signed with a certificate that
// expired long ago.
#include "tools/runtime_signature.h"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <vector>

#include "patch/resource_file.h"
#include "platform/errors.h"

namespace netup {
namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;  // "PK\3\4"
constexpr uint32_t kLocalHeaderSize = 30;
constexpr uint32_t kMaxSetupSize = 64u << 20;  // far more than any setup program
constexpr uint16_t kStored = 0, kDeflated = 8;
constexpr uint16_t kCertRevision = 0x0200, kCertPkcsSignedData = 0x0002;
const char kIndirectDataOid[] = "1.3.6.1.4.1.311.2.1.4";  // SPC_INDIRECT_DATA_CONTENT
const char kUnsigned[] = "redist/DXSETUP.exe carries no Authenticode signature";

uint16_t Le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

struct Free {
  void operator()(PKCS7* p) const { PKCS7_free(p); }
  void operator()(X509_STORE* p) const { X509_STORE_free(p); }
  void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
  void operator()(X509_ALGOR* p) const { X509_ALGOR_free(p); }
  void operator()(ASN1_OCTET_STRING* p) const { ASN1_OCTET_STRING_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
  void operator()(STACK_OF(X509_INFO)* p) const { sk_X509_INFO_pop_free(p, X509_INFO_free); }
  void operator()(STACK_OF(X509)* p) const { sk_X509_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

SetupSignature Refused(const std::string& problem) { return SetupSignature{true, problem, std::string()}; }

// The last error of libcrypto, for a message.
std::string CryptoError() {
  const unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (!e) return "no reason given";
  char text[256];
  ERR_error_string_n(e, text, sizeof text);
  return text;
}

bool ReadAt(IFile& file, uint32_t offset, void* buffer, uint32_t size) {
  return file.Seek(static_cast<int32_t>(offset), SeekFrom::Begin) && ReadExactly(file, buffer, size);
}

bool ReadWholeFile(IFileSystem& files, const Text& path, Bytes* bytes, std::string* why) {
  std::unique_ptr<IFile> file = files.OpenRead(path);
  uint64_t size = 0;
  if (!file) {
    *why = "cannot open: " + DescribeSysError(files.LastError());
    return false;
  }
  if (!file->GetSize(&size) || size > kMaxSetupSize) {
    *why = size > kMaxSetupSize ? "larger than any file of certificates" : "cannot read";
    return false;
  }
  bytes->resize(static_cast<size_t>(size));
  if (size && !ReadExactly(*file, bytes->data(), static_cast<uint32_t>(size))) {
    *why = "cannot read: " + DescribeSysError(file->LastError());
    return false;
  }
  return true;
}

// The entry's bytes, inflated, with their CRC-32 checked.
bool ReadSetup(IFileSystem& files, const Text& archive, const ArchiveEntry& entry, Bytes* out, std::string* why) {
  if (entry.method != kStored && entry.method != kDeflated) {
    *why = "redist/DXSETUP.exe is compressed with method " + std::to_string(entry.method) +
           ", which this check cannot read (the zip command's \"deflate\" or \"store\" can be)";
    return false;
  }
  if (entry.size > kMaxSetupSize || entry.compressedSize > kMaxSetupSize) {
    *why = "redist/DXSETUP.exe is larger than any setup program (" + std::to_string(entry.size) + " bytes)";
    return false;
  }
  std::unique_ptr<IFile> file = files.OpenRead(archive);
  unsigned char header[kLocalHeaderSize];
  uint64_t size = 0;
  if (!file || !file->GetSize(&size) || !ReadAt(*file, entry.localHeaderOffset, header, sizeof header) ||
      Le32(header) != kLocalHeaderSignature) {
    *why = "the local header of redist/DXSETUP.exe is damaged or missing";
    return false;
  }
  const uint64_t data = uint64_t{entry.localHeaderOffset} + kLocalHeaderSize + Le16(header + 26) + Le16(header + 28);
  if (data + entry.compressedSize > size) {
    *why = "redist/DXSETUP.exe runs past the end of the archive";
    return false;
  }
  Bytes packed(entry.compressedSize);
  if (!packed.empty() && !ReadAt(*file, static_cast<uint32_t>(data), packed.data(), entry.compressedSize)) {
    *why = "cannot read redist/DXSETUP.exe: " + DescribeSysError(file->LastError());
    return false;
  }
  if (entry.method == kStored) {
    if (entry.compressedSize != entry.size) {
      *why = "redist/DXSETUP.exe is stored with two different sizes";
      return false;
    }
    *out = std::move(packed);
  } else {
    out->assign(entry.size, 0);
    z_stream z{};
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) {
      *why = "cannot inflate redist/DXSETUP.exe";
      return false;
    }
    z.next_in = packed.data();
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = out->data();
    z.avail_out = static_cast<uInt>(out->size());
    const int rc = inflate(&z, Z_FINISH);
    const bool whole = rc == Z_STREAM_END && z.total_out == entry.size;
    inflateEnd(&z);
    if (!whole) {
      *why = "redist/DXSETUP.exe does not inflate to its " + std::to_string(entry.size) + " bytes: the archive is damaged";
      return false;
    }
  }
  if (crc32(0L, out->data(), static_cast<uInt>(out->size())) != entry.crc32) {
    *why = "redist/DXSETUP.exe does not match its CRC-32: the archive is damaged";
    return false;
  }
  return true;
}

// Where Authenticode looks in a PE image.
struct PeLayout {
  size_t checksumAt = 0;   // the optional header's CheckSum
  size_t certEntryAt = 0;  // the data directory's certificate table entry
  uint32_t certAt = 0, certSize = 0;
};

bool ReadLayout(const Bytes& b, PeLayout* pe) {
  if (b.size() < 64 || b[0] != 'M' || b[1] != 'Z') return false;
  const uint64_t nt = Le32(b.data() + 0x3C);
  if (nt + 24 + 2 > b.size() || std::memcmp(b.data() + nt, "PE\0\0", 4) != 0) return false;
  const size_t opt = static_cast<size_t>(nt) + 24;
  const uint16_t optSize = Le16(b.data() + nt + 20);
  size_t countAt = 0, dirsAt = 0;
  switch (Le16(b.data() + opt)) {
    case 0x10B: countAt = 92; dirsAt = 96; break;
    case 0x20B: countAt = 108; dirsAt = 112; break;
    default: return false;
  }
  const size_t entry = dirsAt + 8 * 4;  // IMAGE_DIRECTORY_ENTRY_SECURITY
  if (entry + 8 > optSize || opt + entry + 8 > b.size()) return false;
  pe->checksumAt = opt + 64;
  pe->certEntryAt = opt + entry;
  if (Le32(b.data() + opt + countAt) <= 4) return true;  // no certificate table entry at all
  pe->certAt = Le32(b.data() + pe->certEntryAt);
  pe->certSize = Le32(b.data() + pe->certEntryAt + 4);
  return true;
}

bool HashImage(const Bytes& b, const PeLayout& pe, const EVP_MD* md, Bytes* digest) {
  Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
  unsigned int n = 0;
  digest->assign(EVP_MAX_MD_SIZE, 0);
  const unsigned char* p = b.data();
  const bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) &&
                  EVP_DigestUpdate(ctx.get(), p, pe.checksumAt) &&
                  EVP_DigestUpdate(ctx.get(), p + pe.checksumAt + 4, pe.certEntryAt - pe.checksumAt - 4) &&
                  EVP_DigestUpdate(ctx.get(), p + pe.certEntryAt + 8, pe.certAt - pe.certEntryAt - 8) &&
                  EVP_DigestFinal_ex(ctx.get(), digest->data(), &n);
  digest->resize(n);
  return ok;
}

// One attribute of a certificate's subject, in UTF-8; empty if it has none.
std::string SubjectAttribute(X509* cert, int nid) {
  X509_NAME* name = X509_get_subject_name(cert);
  const int at = X509_NAME_get_index_by_NID(name, nid, -1);
  if (at < 0) return std::string();
  unsigned char* utf8 = nullptr;
  const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
  if (n < 0) return std::string();
  std::string value(reinterpret_cast<char*>(utf8), static_cast<size_t>(n));
  OPENSSL_free(utf8);
  return value;
}

std::string Subject(X509* cert) {
  char text[512];
  X509_NAME_oneline(X509_get_subject_name(cert), text, sizeof text);
  return text;
}

// The system's roots, read once for the process: the bundle holds about a
// hundred and fifty certificates, and parsing it took longer than the rest of
// a publication of a small release (which the tests make hundreds of times).
// A store is safe to share between verifications once it is filled.
X509_STORE* SystemRoots(std::string* why) {
  static std::string failure;
  static X509_STORE* const roots = [] {
    X509_STORE* store = X509_STORE_new();
    if (store && X509_STORE_set_default_paths(store)) return store;
    failure = "the system's root certificates cannot be read: " + CryptoError();
    X509_STORE_free(store);
    return static_cast<X509_STORE*>(nullptr);
  }();
  if (!roots) *why = failure;
  return roots;
}

// The trusted roots of a --ca-file: its PEM certificates.
bool TrustedRoots(IFileSystem& files, const Text& caFile, X509_STORE* store, std::string* why) {
  Bytes pem;
  if (!ReadWholeFile(files, caFile, &pem, why)) return false;
  Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  Owned<STACK_OF(X509_INFO)> infos(bio ? PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  int count = 0;
  for (int i = 0; infos && i < sk_X509_INFO_num(infos.get()); ++i) {
    X509_INFO* info = sk_X509_INFO_value(infos.get(), i);
    if (info->x509 && X509_STORE_add_cert(store, info->x509)) ++count;
  }
  ERR_clear_error();
  if (count == 0) {
    *why = "it holds no certificate in PEM";
    return false;
  }
  return true;
}

// SpcIndirectDataContent ::= SEQUENCE { data SpcAttributeTypeAndOptionalValue,
// messageDigest DigestInfo }: the hash it states, and the bytes that the
// signature's message digest covers (the SEQUENCE's contents).
bool StatedDigest(PKCS7* p7, Bytes* stated, const EVP_MD** md, const unsigned char** content, long* contentSize) {
  PKCS7* inner = p7->d.sign->contents;
  char oid[64] = {};
  if (!inner || !inner->type || OBJ_obj2txt(oid, sizeof oid, inner->type, 1) <= 0 ||
      std::strcmp(oid, kIndirectDataOid) != 0 || !inner->d.other || inner->d.other->type != V_ASN1_SEQUENCE) {
    return false;
  }
  const ASN1_STRING* sequence = inner->d.other->value.sequence;
  const unsigned char* p = sequence->data;
  long length = 0;
  int tag = 0, cls = 0;
  if (ASN1_get_object(&p, &length, &tag, &cls, sequence->length) & 0x80 || tag != V_ASN1_SEQUENCE) return false;
  *content = p;
  *contentSize = length;
  const unsigned char* end = p + length;
  long part = 0;
  // Over the first element.
  if (ASN1_get_object(&p, &part, &tag, &cls, end - p) & 0x80) return false;
  p += part;
  // Into DigestInfo.
  if (ASN1_get_object(&p, &part, &tag, &cls, end - p) & 0x80 || tag != V_ASN1_SEQUENCE) return false;
  const unsigned char* digestEnd = p + part;
  Owned<X509_ALGOR> algorithm(d2i_X509_ALGOR(nullptr, &p, digestEnd - p));
  if (!algorithm) return false;
  Owned<ASN1_OCTET_STRING> digest(d2i_ASN1_OCTET_STRING(nullptr, &p, digestEnd - p));
  if (!digest) return false;
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algorithm.get());
  *md = EVP_get_digestbyobj(object);
  stated->assign(digest->data, digest->data + digest->length);
  return *md != nullptr;
}

// What X509_verify_cert's error means here: true when it only says that the
// chain ends at a root this machine does not hold.
bool UnknownRoot(int error) {
  return error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY || error == X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT ||
         error == X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN || error == X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT;
}

// The PKCS#7 signed data in the image's certificate table; null, with
// *refusal, where there is none that can be read.
Owned<PKCS7> SignedDataOf(const Bytes& image, const PeLayout& pe, SetupSignature* refusal) {
  if (pe.certSize == 0) {
    *refusal = Refused(kUnsigned);
    return nullptr;
  }
  if (pe.certAt < pe.certEntryAt + 8 || uint64_t{pe.certAt} + pe.certSize > image.size() || pe.certSize < 8) {
    *refusal = Refused("the certificate table of redist/DXSETUP.exe lies outside the file: its signature is damaged");
    return nullptr;
  }
  const unsigned char* cert = image.data() + pe.certAt;
  const uint32_t certLength = Le32(cert);
  if (certLength < 8 || certLength > pe.certSize || Le16(cert + 4) != kCertRevision ||
      Le16(cert + 6) != kCertPkcsSignedData) {
    *refusal = Refused(kUnsigned);
    return nullptr;
  }
  const unsigned char* der = cert + 8;
  Owned<PKCS7> p7(d2i_PKCS7(nullptr, &der, certLength - 8));
  if (!p7 || !PKCS7_type_is_signed(p7.get())) {
    ERR_clear_error();
    *refusal = Refused("the signature of redist/DXSETUP.exe is damaged (no PKCS#7 signed data)");
    return nullptr;
  }
  return p7;
}

// The signature's statement of the image's digest, checked against the
// image, and the signature over that statement by the certificate it names;
// the signer, or null with *refusal. The chain is checked apart, so that an
// unknown root can be told from a broken chain.
X509* VerifiedSigner(const Bytes& image, const PeLayout& pe, PKCS7* p7, Owned<STACK_OF(X509)>* signers,
                     SetupSignature* refusal) {
  Bytes stated, actual;
  const EVP_MD* md = nullptr;
  const unsigned char* content = nullptr;
  long contentSize = 0;
  if (!StatedDigest(p7, &stated, &md, &content, &contentSize)) {
    ERR_clear_error();
    *refusal = Refused("the signature of redist/DXSETUP.exe is no Authenticode signature of a program");
    return nullptr;
  }
  if (!HashImage(image, pe, md, &actual)) {
    *refusal = Refused("cannot hash redist/DXSETUP.exe: " + CryptoError());
    return nullptr;
  }
  if (actual != stated) {
    *refusal = Refused("the signature of redist/DXSETUP.exe does not match the file: it was changed after it was "
                       "signed. Take the runtime's setup program as its publisher ships it");
    return nullptr;
  }
  Owned<BIO> signedContent(BIO_new_mem_buf(content, static_cast<int>(contentSize)));
  Owned<X509_STORE> none(X509_STORE_new());
  if (!signedContent || !none ||
      PKCS7_verify(p7, nullptr, none.get(), signedContent.get(), nullptr, PKCS7_NOVERIFY) != 1) {
    *refusal = Refused("the signature of redist/DXSETUP.exe does not verify: " + CryptoError());
    return nullptr;
  }
  signers->reset(PKCS7_get0_signers(p7, nullptr, 0));
  X509* signer = *signers && sk_X509_num(signers->get()) > 0 ? sk_X509_value(signers->get(), 0) : nullptr;
  if (!signer) *refusal = Refused("the signature of redist/DXSETUP.exe names no certificate it holds");
  return signer;
}

// The signer the updater expects, for code signing; else why not.
std::optional<std::string> WrongSigner(X509* signer, const std::string& subject, const std::string& expectedSigner) {
  const std::string commonName = SubjectAttribute(signer, NID_commonName);
  const std::string organisation = SubjectAttribute(signer, NID_organizationName);
  if (commonName != expectedSigner || organisation != expectedSigner) {
    return "redist/DXSETUP.exe is signed by " + subject + ", and the updater runs only a setup program whose "
           "certificate names \"" + expectedSigner + "\" as common name and as organisation (the build setting "
           "NETUP_RUNTIME_SIGNER)";
  }
  const uint32_t usage = X509_get_extended_key_usage(signer);
  if (usage != UINT32_MAX && !(usage & XKU_CODE_SIGN)) {
    return std::string("the certificate that signed redist/DXSETUP.exe is not one for code signing");
  }
  return std::nullopt;
}

// The signer's chain against the trusted roots: `result` as it stands when
// it holds, a warning when it ends at a root not held here, else refused.
SetupSignature CheckChain(IFileSystem& files, const Text& caFile, PKCS7* p7, X509* signer, SetupSignature result) {
  std::string why;
  Owned<X509_STORE> own;
  X509_STORE* roots = nullptr;
  if (caFile.empty()) {
    roots = SystemRoots(&why);
  } else {
    own.reset(X509_STORE_new());
    if (own && TrustedRoots(files, caFile, own.get(), &why)) roots = own.get();
  }
  if (!roots) {
    return SetupSignature{true, "the trusted roots" + (caFile.empty() ? std::string() : " (--ca-file)") + ": " + why,
                          result.signer};
  }
  Owned<X509_STORE_CTX> chain(X509_STORE_CTX_new());
  if (!chain || !X509_STORE_CTX_init(chain.get(), roots, signer, p7->d.sign->cert)) {
    return SetupSignature{true, "cannot check the signer's chain: " + CryptoError(), result.signer};
  }
  X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(chain.get()), X509_V_FLAG_NO_CHECK_TIME);
  X509_STORE_CTX_set_purpose(chain.get(), X509_PURPOSE_ANY);
  if (X509_verify_cert(chain.get()) == 1) return result;
  const int error = X509_STORE_CTX_get_error(chain.get());
  ERR_clear_error();
  if (UnknownRoot(error)) {
    result.problem = "the chain of redist/DXSETUP.exe's signer (" + result.signer + ") ends at a root that " +
                     (caFile.empty() ? std::string("this machine's") : std::string("--ca-file's")) +
                     " certificates do not hold, so it was not checked here (Windows checks it before the setup "
                     "program runs); --ca-file=FILE names the roots to check it against";
    return result;
  }
  return SetupSignature{true,
                        "the chain of redist/DXSETUP.exe's signer (" + result.signer + ") does not verify: " +
                            X509_verify_cert_error_string(error),
                        result.signer};
}

}  // namespace

SetupSignature CheckSetupSignature(IFileSystem& files, const Text& archive, const ArchiveEntry& setup,
                                   const std::string& expectedSigner, const Text& caFile) {
  Bytes image;
  std::string why;
  if (!ReadSetup(files, archive, setup, &image, &why)) return Refused(why);
  PeLayout pe;
  if (!ReadLayout(image, &pe)) return Refused("redist/DXSETUP.exe is not a Windows program (no PE image)");
  SetupSignature refusal;
  Owned<PKCS7> p7 = SignedDataOf(image, pe, &refusal);
  if (!p7) return refusal;
  Owned<STACK_OF(X509)> signers;
  X509* signer = VerifiedSigner(image, pe, p7.get(), &signers, &refusal);
  if (!signer) return refusal;
  SetupSignature result;
  result.signer = Subject(signer);
  if (const std::optional<std::string> wrong = WrongSigner(signer, result.signer, expectedSigner)) {
    return SetupSignature{true, *wrong, result.signer};
  }
  return CheckChain(files, caFile, p7.get(), signer, result);
}

}  // namespace netup
