#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "qv/diag/install.h"
#include "qv/diag/messages.h"
#include "qv/store/log.h"
#include "signing.h"

namespace qv::diag {
namespace {

namespace fs = std::filesystem;

// A program installed the way updates expect it: <root>/versions/0.1.0 and
// the link <root>/current naming it.
struct Layout {
  qvtest::TempDir dir{"install"};
  fs::path root = dir.path / "app";
  fs::path work = dir.path / "work";
  Layout() {
    fs::create_directories(root / "versions/0.1.0/bin");
    fs::create_directories(work);
    qvtest::write_file(root / "versions/0.1.0/bin/quorvantel", "old");
    ::chmod((root / "versions/0.1.0/bin/quorvantel").c_str(), 0755);
    fs::create_directory_symlink("versions/0.1.0", root / "current");
  }
  std::string current() const { return fs::read_symlink(root / "current").string(); }
};

struct LogCapture {
  std::vector<store::LogEvent> events;
  store::LogSink previous;
  LogCapture() {
    previous = store::set_log_sink([this](const store::LogEvent& e) { events.push_back(e); });
  }
  ~LogCapture() { store::set_log_sink(previous); }
  bool has(std::string_view message) const {
    for (auto& e : events)
      if (e.message == message) return true;
    return false;
  }
  // The "reason" field of the first event with that message.
  std::string reason_of(std::string_view message) const {
    for (auto& e : events)
      if (e.message == message)
        for (auto& [k, v] : e.fields)
          if (k == "reason") return v;
    return "(none)";
  }
};

// A package made from the spec and its signature with the key.
struct SignedPackage {
  std::string bytes;
  std::string signature;
};
SignedPackage signed_package(const Layout& l, const qvtest::SigningKey& key, const std::string& spec,
                             const std::string& comment = "version:0.2.0") {
  SignedPackage p;
  p.bytes = qvtest::make_package(l.work, spec);
  qvtest::write_file(l.work / "pkg", p.bytes);
  p.signature = qvtest::sign_file(key, l.work / "pkg", comment);
  return p;
}

TEST(InstallRoot, ReadFromTheExecutablesRealPath) {
  Layout l;
  EXPECT_EQ(install_root_of(l.root / "versions/0.1.0/bin/quorvantel"), l.root);
  EXPECT_EQ(install_root_of(l.root / "bin/quorvantel"), std::nullopt);
  EXPECT_EQ(install_root_of("/usr/bin/quorvantel"), std::nullopt);
}

TEST(InstallPending, AGoodPackageBecomesCurrentAndItsLauncherRestarts) {
  Layout l;
  LogCapture logs;
  auto key = qvtest::make_signing_key(l.work, "k");
  auto package =
      signed_package(l, key, "dir bin\nexec bin/quorvantel new\nfile share/readme.txt hello\nlink lib/self .\n",
                     "timestamp:1\tversion:0.2.0");
  // Looked through first, as install_update does before it keeps a package.
  EXPECT_TRUE(check_package(package.bytes).ok());
  UpdateSlots slots(nullptr);
  Release r{"0.2.0", std::nullopt, std::nullopt, "https://x/p.tar.gz", package.signature};
  slots.downloaded_update = DownloadedUpdate{r, package.bytes};
  slots.install_at_exit = true;

  auto launcher = install_pending_update(slots, {key.public_b64, l.root, "/nowhere"});
  ASSERT_TRUE(launcher.has_value());
  EXPECT_EQ(*launcher, l.root / "current/bin/quorvantel");
  EXPECT_EQ(l.current(), "versions/0.2.0");
  EXPECT_EQ(qvtest::read_file(*launcher), "new");
  EXPECT_TRUE(fs::exists(l.root / "versions/0.1.0/bin/quorvantel"));  // the previous version is kept
  struct stat sb {};
  ASSERT_EQ(::stat(launcher->c_str(), &sb), 0);
  EXPECT_TRUE(sb.st_mode & S_IXUSR);
  // The package asks for set-id bits and root as owner: neither is taken.
  EXPECT_EQ(sb.st_mode & (S_ISUID | S_ISGID), 0u);
  EXPECT_EQ(sb.st_uid, ::getuid());
  EXPECT_FALSE(slots.install_at_exit.load());
  EXPECT_FALSE(slots.downloaded_update.has_value());
  EXPECT_FALSE(logs.has(msg::kNotInstalled));
}

TEST(InstallPending, NothingMarkedIsAPlainExit) {
  Layout l;
  UpdateSlots slots(nullptr);
  slots.downloaded_update = DownloadedUpdate{Release{"0.2.0"}, "bytes"};
  EXPECT_EQ(install_pending_update(slots, {"", l.root, "/nowhere"}), std::nullopt);
  slots.install_at_exit = true;
  slots.downloaded_update.reset();
  EXPECT_EQ(install_pending_update(slots, {"", l.root, "/nowhere"}), std::nullopt);
}

TEST(InstallPending, RefusedPackagesInstallNothingAndTheOldVersionRestarts) {
  struct Case {
    const char* what;
    std::string spec;
  } cases[] = {
      {"a parent entry", "exec bin/quorvantel new\nfile ../outside.txt x\n"},
      {"an absolute name", "exec bin/quorvantel new\nfile /tmp/qv-absolute-entry x\n"},
      {"a link leaving the folder", "exec bin/quorvantel new\nlink lib ../../..\n"},
      {"an absolute link", "exec bin/quorvantel new\nlink lib /etc\n"},
      {"a FIFO", "exec bin/quorvantel new\nfifo bin/pipe\n"},
      {"a device", "exec bin/quorvantel new\nchr bin/null\n"},
      {"a hard link", "exec bin/quorvantel new\nhard bin/other bin/quorvantel\n"},
      {"a file over a link planted first", "exec bin/quorvantel new\nlink share/x bin\nfile share/x y\n"},
      {"no launcher", "file share/readme.txt hello\n"},
  };
  for (const auto& c : cases) {
    Layout l;
    LogCapture logs;
    auto key = qvtest::make_signing_key(l.work, "k");
    auto package = signed_package(l, key, c.spec);
    // The look before keeping refuses it as the exit does, in the same words.
    auto looked = check_package(package.bytes);
    EXPECT_FALSE(looked.ok()) << c.what;
    UpdateSlots slots(nullptr);
    slots.downloaded_update =
        DownloadedUpdate{Release{"0.2.0", std::nullopt, std::nullopt, "u", package.signature}, package.bytes};
    slots.install_at_exit = true;
    auto launcher = install_pending_update(slots, {key.public_b64, l.root, "/nowhere"});
    EXPECT_EQ(launcher, l.root / "current/bin/quorvantel") << c.what;
    EXPECT_EQ(l.current(), "versions/0.1.0") << c.what;
    EXPECT_FALSE(fs::exists(l.root / "versions/0.2.0")) << c.what;
    EXPECT_FALSE(fs::exists(l.dir.path / "outside.txt")) << c.what;
    EXPECT_TRUE(logs.has(msg::kNotInstalled)) << c.what;
    if (!looked.ok()) EXPECT_EQ(logs.reason_of(msg::kNotInstalled), looked.error()) << c.what;
  }
  EXPECT_FALSE(fs::exists("/tmp/qv-absolute-entry"));
}

// Packages a signature holds for but that must not be installed: no version
// in the trusted comment, an entry larger than a release can be, a sparse
// entry whose holes would never be written. Nothing is replaced: the link
// still names the old version, and a folder of the new version left by an
// earlier attempt is as it was.
TEST(InstallPending, OversizedPartialAndUnversionedPackagesReplaceNothing) {
  struct Case {
    const char* what;
    std::string comment;
    // A shell command that writes the package to $1 in the folder $2.
    std::string make;
    std::string_view unpack_error;  // what unpack_package says of it; empty when it unpacks
  } cases[] = {
      {"no version in the trusted comment", "timestamp:1",
       "cd \"$2\" && mkdir -p p/bin && printf new > p/bin/quorvantel && chmod 755 p/bin/quorvantel && "
       "tar -czf \"$1\" -C p .",
       ""},
      // The header says 2 GiB; the bytes never come: refused at the header.
      {"an entry larger than the bound", "version:0.2.0",
       "python3 -c \"import io,sys,tarfile\n"
       "t=tarfile.open(sys.argv[1],'w:gz')\n"
       "i=tarfile.TarInfo('bin/quorvantel'); i.size=5; i.mode=0o755\n"
       "t.addfile(i, io.BytesIO(b'new!!'))\n"
       "big=tarfile.TarInfo('share/big'); big.size=2**31\n"
       "t.fileobj.write(big.tobuf())\n"
       "t.fileobj.close(); t.closed=True\" \"$1\"",
       msg::kPackageUnpacksTooLarge},
      {"a sparse entry of 10 GB", "version:0.2.0",
       "cd \"$2\" && mkdir -p p/bin && printf new > p/bin/quorvantel && chmod 755 p/bin/quorvantel && "
       "truncate -s 10G p/bin/hole && tar --sparse -czf \"$1\" -C p . && rm -f p/bin/hole",
       msg::kEntryNotWhole},
  };
  for (const auto& c : cases) {
    Layout l;
    LogCapture logs;
    auto key = qvtest::make_signing_key(l.work, "k");
    // What an earlier attempt left of the new version.
    fs::create_directories(l.root / "versions/0.2.0/bin");
    qvtest::write_file(l.root / "versions/0.2.0/bin/quorvantel", "left");
    const fs::path pkg = l.work / "pkg";
    qvtest::write_file(l.work / "make.sh", c.make + "\n");
    qvtest::run("sh '" + (l.work / "make.sh").string() + "' '" + pkg.string() + "' '" + l.work.string() + "'");
    const std::string bytes = qvtest::read_file(pkg);
    ASSERT_FALSE(bytes.empty()) << c.what;
    if (!c.unpack_error.empty()) {
      auto u = unpack_package(bytes, l.work / "unpacked");
      ASSERT_FALSE(u.ok()) << c.what;
      EXPECT_EQ(u.error(), c.unpack_error) << c.what;
      auto looked = check_package(bytes);
      ASSERT_FALSE(looked.ok()) << c.what;
      EXPECT_EQ(looked.error(), c.unpack_error) << c.what;
    }
    UpdateSlots slots(nullptr);
    slots.downloaded_update = DownloadedUpdate{
        Release{"0.2.0", std::nullopt, std::nullopt, "u", qvtest::sign_file(key, pkg, c.comment)}, bytes};
    slots.install_at_exit = true;
    EXPECT_EQ(install_pending_update(slots, {key.public_b64, l.root, "/nowhere"}), l.root / "current/bin/quorvantel")
        << c.what;
    EXPECT_EQ(l.current(), "versions/0.1.0") << c.what;
    EXPECT_EQ(qvtest::read_file(l.root / "versions/0.2.0/bin/quorvantel"), "left") << c.what;
    EXPECT_TRUE(logs.has(msg::kNotInstalled)) << c.what;
    std::error_code ec;
    std::size_t entries = 0;
    for (auto it = fs::directory_iterator(l.root / "versions", ec); !ec && it != fs::directory_iterator(); ++it)
      ++entries;
    EXPECT_EQ(entries, 2u) << c.what << ": no partial folder is left behind";
  }
}

TEST(InstallPending, ASignatureThatNoLongerHoldsOrAnUnknownLayoutRestartsTheOldProgram) {
  Layout l;
  LogCapture logs;
  auto key = qvtest::make_signing_key(l.work, "k");
  const auto made = signed_package(l, key, "exec bin/quorvantel new\n");
  const std::string& package = made.bytes;
  const std::string& sig = made.signature;

  UpdateSlots slots(nullptr);
  std::string changed = package;
  changed.back() ^= 1;
  slots.downloaded_update = DownloadedUpdate{Release{"0.2.0", std::nullopt, std::nullopt, "u", sig}, changed};
  slots.install_at_exit = true;
  EXPECT_EQ(install_pending_update(slots, {key.public_b64, l.root, "/nowhere"}), l.root / "current/bin/quorvantel");
  EXPECT_EQ(l.current(), "versions/0.1.0");
  EXPECT_TRUE(logs.has(msg::kNotInstalled));

  slots.downloaded_update = DownloadedUpdate{Release{"0.2.0", std::nullopt, std::nullopt, "u", sig}, package};
  slots.install_at_exit = true;
  EXPECT_EQ(install_pending_update(slots, {key.public_b64, std::nullopt, "/the/running/program"}),
            fs::path("/the/running/program"));
  EXPECT_EQ(l.current(), "versions/0.1.0");
}

}  // namespace
}  // namespace qv::diag
