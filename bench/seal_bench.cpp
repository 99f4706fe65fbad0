// Sealing and opening 10,000 envelopes of 1 KiB and of 64 KiB against bare
// calls on the same bytes. Each figure is a pair, Seal/... and Baseline/...;
// their ratio is what to compare across machines.
//
// The baseline draws the nonce with randombytes_buf and runs the same
// XChaCha20-Poly1305 encryption and decryption into preallocated buffers,
// with no layout, no checks and no copies.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <string>
#include <vector>

#include "sync/keys/seal.h"

namespace {

using namespace norvo::sync;

constexpr int kEnvelopes = 10000;
const std::string kAad = item_aad("3f1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b", "NOTE", "7a1c2a4e-5b6d-4e7f-8a9b-0c1d2e3f4a5b");

void SealAndOpen(benchmark::State& state) {
  const std::string plain(static_cast<std::size_t>(state.range(0)), 'n');
  const Key32 key = random_key();
  for (auto _ : state) {
    for (int i = 0; i < kEnvelopes; ++i) {
      const Bytes env = seal_payload(key, plain, kAad);
      auto opened = open_payload(key, env, kAad);
      benchmark::DoNotOptimize(opened.value->data());
    }
  }
}

void BaselineSealAndOpen(benchmark::State& state) {
  const std::size_t n = static_cast<std::size_t>(state.range(0));
  const std::string plain(n, 'n');
  if (sodium_init() < 0) state.SkipWithError("libsodium");
  unsigned char key[32];
  randombytes_buf(key, sizeof key);
  std::vector<unsigned char> sealed(n + 16), opened(n);
  unsigned char nonce[24];
  for (auto _ : state) {
    for (int i = 0; i < kEnvelopes; ++i) {
      randombytes_buf(nonce, sizeof nonce);
      unsigned long long len = 0;
      crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &len, reinterpret_cast<const unsigned char*>(plain.data()), n,
                                                 reinterpret_cast<const unsigned char*>(kAad.data()), kAad.size(), nullptr,
                                                 nonce, key);
      if (crypto_aead_xchacha20poly1305_ietf_decrypt(opened.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                 reinterpret_cast<const unsigned char*>(kAad.data()), kAad.size(), nonce,
                                                 key) != 0) {
        state.SkipWithError("an envelope did not open");
        return;
      }
      benchmark::DoNotOptimize(opened.data());
    }
  }
}

}  // namespace

BENCHMARK(SealAndOpen)->Name("Seal/SealAndOpen")->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BaselineSealAndOpen)->Name("Baseline/SealAndOpen")->Arg(1024)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
