// The hook is the whole program's free(): it allocates nothing and reads
// the watched texts without a lock.
#include "freed_hook.h"

#include <malloc.h>

#include <atomic>
#include <cstring>

extern "C" {
void* __libc_malloc(std::size_t);
void __libc_free(void*);
void* __libc_realloc(void*, std::size_t);
}

namespace {

using qvtest::freed::kMostSecrets;

struct Watched {
  char text[96] = {};
  std::size_t size = 0;
};
Watched g_secrets[kMostSecrets];
std::atomic<int> g_secret_count{0};
std::atomic<bool> g_watching{false};
std::atomic<int> g_found[kMostSecrets];

void look_at(const void* block, std::size_t size) {
  const int n = g_secret_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i)
    if (g_secrets[i].size <= size && ::memmem(block, size, g_secrets[i].text, g_secrets[i].size))
      g_found[i].fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

// A realloc watched always moves, so that the old block is read whole as it goes.
extern "C" void free(void* p) {
  if (p && g_watching.load(std::memory_order_relaxed)) look_at(p, ::malloc_usable_size(p));
  __libc_free(p);
}

extern "C" void* realloc(void* p, std::size_t n) {
  if (!p || !g_watching.load(std::memory_order_relaxed)) return __libc_realloc(p, n);
  if (n == 0) {
    free(p);
    return nullptr;
  }
  const std::size_t had = ::malloc_usable_size(p);
  void* q = __libc_malloc(n);
  if (!q) return nullptr;
  std::memcpy(q, p, had < n ? had : n);
  free(p);
  return q;
}

namespace qvtest::freed {

void watch(const std::vector<std::string>& secrets) {
  const int n = static_cast<int>(secrets.size() < kMostSecrets ? secrets.size() : kMostSecrets);
  for (int i = 0; i < n; ++i) {
    const std::size_t size = secrets[i].size() < sizeof g_secrets[i].text ? secrets[i].size() : 0;
    std::memcpy(g_secrets[i].text, secrets[i].data(), size);
    g_secrets[i].size = size;
    g_found[i] = 0;
  }
  g_secret_count.store(n, std::memory_order_release);
  g_watching = true;
}

std::vector<int> stop() {
  g_watching = false;
  std::vector<int> found;
  const int n = g_secret_count.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) found.push_back(g_found[i].load());
  return found;
}

}  // namespace qvtest::freed
