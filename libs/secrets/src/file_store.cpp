// The encrypted secret file "secrets.bin" and the store that keeps it open.
#include <qv/secrets/secrets.h>

#include "file_format.h"
#include "messages.h"

#include <argon2.h>
#include <sodium.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::secrets {

using detail::SecretMap;

namespace {

std::string os_error(int e) { return std::strerror(e) + std::string(" (os error ") + std::to_string(e) + ")"; }

// Fills `p` from the kernel's random source; answers the failure's text.
bool random_bytes(unsigned char* p, std::size_t n, std::string& error) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(p + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      error = os_error(errno);
      return false;
    }
    done += static_cast<std::size_t>(r);
  }
  return true;
}

bool sodium_ready() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

void discard_temporary_secret_file(const std::string& tmp) {
  if (::unlink(tmp.c_str()) == 0 || errno == ENOENT) return;
  int e = errno;
  // Only the file's own name goes to the log, never the folder.
  std::string name = std::filesystem::path(tmp).filename().string();
  std::fprintf(stderr, "WARN quorvantel_secrets::file: a temporary secret file is left behind name=%s error=%s\n",
               name.c_str(), os_error(e).c_str());
}

// A write killed between its temporary file and the rename leaves
// "secrets.bin.<random>.tmp" behind: an older sealed copy that would keep
// secrets the person deleted since. Each such leftover (a file or a link,
// never followed) is removed.
void remove_leftover_temporary_files(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const std::string prefix = file.filename().string() + ".";
  std::error_code ec;
  fs::directory_iterator it(file.parent_path().empty() ? fs::path(".") : file.parent_path(), ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() <= prefix.size() + 4 || !name.starts_with(prefix) || !name.ends_with(".tmp")) continue;
    std::error_code kind_ec;
    auto st = it->symlink_status(kind_ec);
    if (kind_ec || fs::is_directory(st)) continue;
    discard_temporary_secret_file(it->path().string());
  }
}

// Creates every missing folder above `file`, each 0700.
bool make_parent_folders(const std::filesystem::path& file, std::string& error) {
  auto parent = file.parent_path();
  if (parent.empty()) return true;
  std::vector<std::filesystem::path> missing;
  for (auto p = parent; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      error = os_error(errno);
      return false;
    }
  }
  return true;
}

class FileSecretStore final : public SecretStore {
 public:
  FileSecretStore(std::filesystem::path path, SecretBytes<32> key, const unsigned char salt[16], VaultCosts costs,
                  SecretMap map)
      : path_(std::move(path)), key_(key), costs_(costs), map_(std::move(map)) {
    std::memcpy(salt_, salt, 16);
  }

  SecretStoreInfo store_info() const override {
    return SecretStoreInfo{SecretStoreKind::EncryptedFile, "encrypted file", true, std::nullopt};
  }

  SecretsStatus set_secret(std::string_view key, const SecretText& value) override {
    return change([&](SecretMap& m) { m.insert_or_assign(std::string(key), value); });
  }

  SecretsResult<std::optional<SecretText>> get_secret(std::string_view key) override {
    std::lock_guard lk(lock_);
    if (poisoned_) return qv::err(SecretsError::internal(msg::kSecretFileMutexPoisoned));
    auto it = map_.find(key);
    if (it == map_.end()) return std::optional<SecretText>{};
    return std::optional<SecretText>{it->second};
  }

  SecretsStatus delete_secret(std::string_view key) override {
    return change([&](SecretMap& m) {
      auto it = m.find(key);
      if (it != m.end()) m.erase(it);
    });
  }

  // Seals `map` and replaces the file (temporary file, flush, rename).
  SecretsStatus write_secret_file(const SecretMap& map) const {
    SecretText plain = detail::write_secret_map(map);
    unsigned char nonce[crypto_aead_xchacha20poly1305_ietf_NPUBBYTES];
    std::string rerr;
    if (!random_bytes(nonce, sizeof nonce, rerr)) return qv::err(SecretsError::secrets(msg::kNoRandomness + rerr));
    if (plain.size() >= 274877906880ull || !sodium_ready())
      return qv::err(SecretsError::secrets(msg::kSealingSecretFileFailed));
    std::vector<unsigned char> sealed(plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long sealed_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data(), &sealed_len,
                                                   reinterpret_cast<const unsigned char*>(plain.c_str()), plain.size(),
                                                   nullptr, 0, nullptr, nonce, key_.bytes) != 0)
      return qv::err(SecretsError::secrets(msg::kSealingSecretFileFailed));
    sealed.resize(sealed_len);
    detail::Envelope env;
    env.version = 1;
    env.costs = costs_;
    env.salt = detail::base64_encode(salt_, 16);
    env.nonce = detail::base64_encode(nonce, sizeof nonce);
    env.body = detail::base64_encode(sealed.data(), sealed.size());
    std::string ferr;
    if (!make_parent_folders(path_, ferr)) return qv::err(SecretsError::secrets(ferr));
    std::string text = detail::write_envelope(env);

    unsigned char tmp_rand[8];
    if (!random_bytes(tmp_rand, sizeof tmp_rand, rerr))
      return qv::err(SecretsError::secrets(msg::kNoRandomness + rerr));
    std::string tmp = path_.string() + "." + detail::base64_encode_url_nopad(tmp_rand, sizeof tmp_rand) + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      if (e != EEXIST) discard_temporary_secret_file(tmp);
      return qv::err(SecretsError::secrets(msg::kTemporarySecretFile + os_error(e)));
    }
    auto fail_tmp = [&](int e) {
      ::close(fd);
      discard_temporary_secret_file(tmp);
      return qv::err(SecretsError::secrets(msg::kTemporarySecretFile + os_error(e)));
    };
    std::size_t done = 0;
    while (done < text.size()) {
      ssize_t w = ::write(fd, text.data() + done, text.size() - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        return SecretsStatus(fail_tmp(errno));
      }
      if (w == 0) return SecretsStatus(fail_tmp(EIO));
      done += static_cast<std::size_t>(w);
    }
    if (::fsync(fd) != 0) return SecretsStatus(fail_tmp(errno));
    ::close(fd);
    if (::rename(tmp.c_str(), path_.c_str()) != 0) {
      int e = errno;
      discard_temporary_secret_file(tmp);
      return qv::err(SecretsError::secrets(msg::kReplacingSecretFile + os_error(e)));
    }
    // Make the rename itself durable.
    auto parent = path_.parent_path();
    int dfd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
    return {};
  }

 private:
  template <class F>
  SecretsStatus change(F&& edit) {
    std::lock_guard lk(lock_);
    if (poisoned_) return qv::err(SecretsError::internal(msg::kSecretFileMutexPoisoned));
    try {
      SecretMap copy = map_;
      edit(copy);
      auto w = write_secret_file(copy);
      if (!w) return w;
      map_.swap(copy);  // the old map is wiped as `copy` goes
      return {};
    } catch (...) {
      // A fault in the middle of a change: the map and the file keep their
      // last good contents, and the store refuses from now on.
      poisoned_ = true;
      return qv::err(SecretsError::internal(msg::kSecretFileMutexPoisoned));
    }
  }

  std::filesystem::path path_;
  SecretBytes<32> key_;
  unsigned char salt_[16];
  VaultCosts costs_;
  mutable std::mutex lock_;
  bool poisoned_ = false;
  SecretMap map_;
};

}  // namespace

SecretsResult<SecretBytes<32>> derive_file_key(std::string_view password, const unsigned char salt[16], VaultCosts c) {
  auto refuse = [](const char* what) {
    return qv::err(SecretsError::secrets(std::string(msg::kArgon2Parameters) + what));
  };
  if (c.m_cost < 8) return refuse(msg::kMemoryCostTooSmall);
  if (c.p_cost == 0) return refuse(msg::kNotEnoughThreads);
  if (c.p_cost > 16777215u) return refuse(msg::kTooManyThreads);
  if (static_cast<std::uint64_t>(c.m_cost) < 8ull * c.p_cost) return refuse(msg::kMemoryCostTooSmall);
  if (c.t_cost == 0) return refuse(msg::kTimeCostTooSmall);
  // Bounds of our own: a file may not ask for more than these.
  if (c.m_cost > kMaxMemoryCostKiB) return refuse(msg::kMemoryCostTooLarge);
  if (c.p_cost > kMaxLanes) return refuse(msg::kTooManyThreads);
  if (c.t_cost > kMaxTimeCost) return refuse(msg::kTimeCostTooLarge);

  SecretBytes<32> key;
  int rc = argon2id_hash_raw(c.t_cost, c.m_cost, c.p_cost, password.data(), password.size(), salt, 16, key.bytes,
                             sizeof key.bytes);
  if (rc != ARGON2_OK) {
    wipe_bytes(key.bytes, sizeof key.bytes);
    if (rc == ARGON2_MEMORY_ALLOCATION_ERROR) return qv::err(SecretsError::secrets(msg::kArgon2MemorySecretFile));
    return qv::err(SecretsError::secrets(std::string("argon2: ") + argon2_error_message(rc)));
  }
  return key;
}

SecretsStatus unlock_secret_file(const SecretsHandle& handle, const SecretText& master, VaultCosts new_costs) {
  const auto& path = handle.secret_file();
  // Only while no store is open: an open one may be mid-write.
  if (!handle.unlocked_vault().ok()) remove_leftover_temporary_files(path);
  std::string bytes;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int open_errno = fd < 0 ? errno : 0;
  std::shared_ptr<FileSecretStore> store;
  if (fd < 0 && open_errno == ENOENT) {
    unsigned char salt[16];
    std::string rerr;
    if (!random_bytes(salt, sizeof salt, rerr)) return qv::err(SecretsError::secrets(msg::kNoRandomness + rerr));
    auto key = derive_file_key(master.view(), salt, new_costs);
    if (!key) return qv::err(std::move(key).error());
    store = std::make_shared<FileSecretStore>(path, *key, salt, new_costs, SecretMap{});
    auto w = store->write_secret_file(SecretMap{});
    if (!w) return w;
  } else {
    if (fd < 0) return qv::err(SecretsError::secrets(os_error(open_errno)));
    char buf[65536];
    for (;;) {
      ssize_t r = ::read(fd, buf, sizeof buf);
      if (r < 0) {
        if (errno == EINTR) continue;
        int e = errno;
        ::close(fd);
        return qv::err(SecretsError::secrets(os_error(e)));
      }
      if (r == 0) break;
      bytes.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fd);

    detail::Envelope env;
    std::string perr;
    if (!detail::parse_envelope(bytes, env, perr))
      return qv::err(SecretsError::secrets(msg::kSecretFileUnreadable + perr));
    if (env.version != 1)
      return qv::err(
          SecretsError::secrets(msg::kSecretFileVersion + std::to_string(env.version) + msg::kWrittenNewerBuild));
    std::vector<unsigned char> salt, nonce, body;
    std::string derr;
    if (!detail::base64_decode(env.salt, salt, derr))
      return qv::err(SecretsError::secrets(msg::kSecretFileSalt + derr));
    if (salt.size() != 16) return qv::err(SecretsError::secrets(msg::kSecretFileSaltHas));
    if (!detail::base64_decode(env.nonce, nonce, derr))
      return qv::err(SecretsError::secrets(msg::kSecretFileNonce + derr));
    if (nonce.size() != 24) return qv::err(SecretsError::secrets(msg::kSecretFileNonceHas));
    if (!detail::base64_decode(env.body, body, derr))
      return qv::err(SecretsError::secrets(msg::kSecretFileBody + derr));

    auto key = derive_file_key(master.view(), salt.data(), env.costs);
    if (!key) return qv::err(std::move(key).error());
    const char* wrong = msg::kWrongMasterPassword;
    if (body.size() < crypto_aead_xchacha20poly1305_ietf_ABYTES || !sodium_ready())
      return qv::err(SecretsError::secrets(wrong));
    std::vector<unsigned char, ZeroingAllocator<unsigned char>> plain(body.size() -
                                                                      crypto_aead_xchacha20poly1305_ietf_ABYTES);
    unsigned long long plain_len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_len, nullptr, body.data(), body.size(), nullptr,
                                                   0, nonce.data(), key->bytes) != 0)
      return qv::err(SecretsError::secrets(wrong));
    SecretMap map;
    std::string jerr;
    if (!detail::parse_secret_map(std::string_view(reinterpret_cast<const char*>(plain.data()), plain_len), map, jerr))
      return qv::err(SecretsError::secrets(msg::kSecretFileContents + jerr));
    store = std::make_shared<FileSecretStore>(path, *key, salt.data(), env.costs, std::move(map));
  }
  return handle.install_open_store(std::move(store));
}

}  // namespace qv::secrets
