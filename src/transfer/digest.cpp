/*
 * Hashes data with one of three algorithms behind a single interface. The choice made at
 * construction decides which member of the state is set up, and update and finish switch on that
 * same choice. The XXH3 kernel and the SHA-256 functions are found on first use and then shared by
 * all hashers, while each hasher owns its running state. A caller feeds bytes through update, or
 * fills the span from room and commits it, and ends with finish.
 */
#include "transfer/digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <new>
#include <stdexcept>

#include "blake3.h"
#include "core/shared_library.h"
#include "transfer/parallel_blake3.h"
#include "transfer/xxh3_kernel.h"

namespace dorvane::transfer {
namespace {

// OpenSSL is opened on the first SHA-256 hash (only verified copies that ask for it use it).
// The digest is fetched once and never freed: job threads may still hash while the program
// exits, and OpenSSL's own exit-time clean-up is switched off for the same reason.
struct Sha256 {
  decltype(&EVP_MD_CTX_new) ctx_new = nullptr;
  decltype(&EVP_MD_CTX_free) ctx_free = nullptr;
  decltype(&EVP_DigestInit_ex) init = nullptr;
  decltype(&EVP_DigestUpdate) update = nullptr;
  decltype(&EVP_DigestFinal_ex) final = nullptr;
  const EVP_MD* md = nullptr;
};

// Each function pointer is looked up by name, so the program can start without libcrypto. The
// first failed lookup, in list order, becomes the error.
Result<Sha256> load_sha256() {
  auto lib = SharedLibrary::open("libcrypto.so.3");
  if (!lib) return fail(std::move(lib.error()));
  Sha256 s;
  decltype(&OPENSSL_init_crypto) init_crypto = nullptr;
  decltype(&EVP_MD_fetch) md_fetch = nullptr;
  for (Status st : {lib->bind("OPENSSL_init_crypto", init_crypto), lib->bind("EVP_MD_fetch", md_fetch),
                    lib->bind("EVP_MD_CTX_new", s.ctx_new), lib->bind("EVP_MD_CTX_free", s.ctx_free),
                    lib->bind("EVP_DigestInit_ex", s.init), lib->bind("EVP_DigestUpdate", s.update),
                    lib->bind("EVP_DigestFinal_ex", s.final)}) {
    if (!st) return fail(std::move(st.error()));
  }
  // This has to be the first OpenSSL call: the fetch below would otherwise initialise the library
  // by itself, exit handler included, and the option would come too late.
  init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
  s.md = md_fetch(nullptr, "SHA256", nullptr);
  if (s.md == nullptr) return fail("OpenSSL offers no SHA-256");
  return s;
}

// The static is initialised once even when several threads arrive together. A failure is kept too,
// so later SHA-256 hashers get the same error without another attempt to open the library.
const Result<Sha256>& sha256() {
  static const Result<Sha256> s = load_sha256();
  return s;
}

// The XXH3 code for this processor, chosen once: AVX2 where the processor and the system
// offer it, else the baseline build.
struct Xxh3Kernel {
  void* (*create)();
  void (*release)(void*);
  void (*update)(void*, const void*, size_t);
  void (*digest)(const void*, unsigned char*);
};

const Xxh3Kernel& xxh3_kernel() {
  static const Xxh3Kernel k = []() -> Xxh3Kernel {
#if defined(DORVANE_XXH3_AVX2)
    // The macro says whether the AVX2 build was compiled in, the call whether this processor can
    // run it; both must hold.
    if (__builtin_cpu_supports("avx2"))
      return {dorvane_xxh3_avx2_create, dorvane_xxh3_avx2_release, dorvane_xxh3_avx2_update, dorvane_xxh3_avx2_digest};
#endif
    return {dorvane_xxh3_base_create, dorvane_xxh3_base_release, dorvane_xxh3_base_update, dorvane_xxh3_base_digest};
  }();
  return k;
}

}  // namespace

struct VerifyHasher::State {
  VerifyHash choice;
  void* xxh = nullptr;
  EVP_MD_CTX* sha = nullptr;
  blake3_hasher b3;
  std::unique_ptr<ParallelBlake3> b3_parallel;  // instead of b3, for a long input

  State(VerifyHash c, uint64_t size) : choice(c) {
    switch (c) {
      case VerifyHash::Xxh3:
        xxh = xxh3_kernel().create();
        if (!xxh) throw std::bad_alloc();
        break;
      case VerifyHash::Sha256: {
        const Result<Sha256>& lib = sha256();
        if (!lib) throw std::runtime_error("SHA-256 is not available: " + lib.error());
        sha = lib->ctx_new();
        if (!sha || lib->init(sha, lib->md, nullptr) != 1) {
          // The destructor does not run for a constructor that throws, so the context is freed
          // here. EVP_MD_CTX_free accepts null, which covers a failed ctx_new.
          lib->ctx_free(sha);
          throw std::runtime_error("SHA-256 is not available");
        }
        break;
      }
      case VerifyHash::Blake3:
        blake3_detect_once();
        // An expected size of 4194304 bytes or more takes the parallel hasher; 4194303, or 0 for
        // unknown, takes the plain one. Only one of the two is set up, so the other methods must
        // test b3_parallel before touching b3.
        if (size >= kParallelFrom) b3_parallel = std::make_unique<ParallelBlake3>();
        else blake3_hasher_init(&b3);
        break;
    }
  }
  ~State() {
    if (xxh) xxh3_kernel().release(xxh);
    // A non-null sha means that the library was loaded, so the result holds a value here.
    if (sha) sha256()->ctx_free(sha);
  }
};

VerifyHasher::VerifyHasher(VerifyHash choice, uint64_t size) : m_state(std::make_unique<State>(choice, size)) {}
VerifyHasher::~VerifyHasher() = default;
// Moving leaves the source without a state: after that it may only be destroyed or assigned to.
// The members are defaulted here because State is incomplete in the header.
VerifyHasher::VerifyHasher(VerifyHasher&&) noexcept = default;
VerifyHasher& VerifyHasher::operator=(VerifyHasher&&) noexcept = default;

void VerifyHasher::update(const void* data, size_t n) {
  State& s = *m_state;
  switch (s.choice) {
    case VerifyHash::Xxh3: xxh3_kernel().update(s.xxh, data, n); break;
    case VerifyHash::Sha256: sha256()->update(s.sha, data, n); break;
    case VerifyHash::Blake3:
      if (s.b3_parallel) s.b3_parallel->update(data, n);
      else blake3_hasher_update(&s.b3, data, n);
      break;
  }
}

std::span<char> VerifyHasher::room() {
  if (m_state->b3_parallel) return m_state->b3_parallel->room();
  return {};
}

// Call this only after room gave a non-empty span: there is no check for a hasher without
// b3_parallel.
void VerifyHasher::commit(size_t n) { m_state->b3_parallel->commit(n); }

std::vector<unsigned char> VerifyHasher::finish() {
  State& s = *m_state;
  switch (s.choice) {
    case VerifyHash::Xxh3: {
      std::vector<unsigned char> out(16);
      xxh3_kernel().digest(s.xxh, out.data());
      return out;
    }
    case VerifyHash::Sha256: {
      // The buffer has the largest size any OpenSSL digest needs and is then cut to the length
      // reported, 32 bytes for SHA-256.
      std::vector<unsigned char> out(EVP_MAX_MD_SIZE);
      unsigned int n = 0;
      sha256()->final(s.sha, out.data(), &n);
      out.resize(n);
      return out;
    }
    case VerifyHash::Blake3: {
      if (s.b3_parallel) return s.b3_parallel->finish();
      std::vector<unsigned char> out(BLAKE3_OUT_LEN);
      blake3_hasher_finalize(&s.b3, out.data(), out.size());
      return out;
    }
  }
  return {};
}

std::string_view verify_hash_label(VerifyHash choice) {
  switch (choice) {
    case VerifyHash::Xxh3: return "Xxh3";
    case VerifyHash::Sha256: return "Sha256";
    case VerifyHash::Blake3: return "Blake3";
  }
  return "";
}

}  // namespace dorvane::transfer
