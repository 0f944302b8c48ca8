// Keys and signatures of the update tests, made by Debian's minisign, and
// packages made with Python's tarfile (which can write the hostile entries a
// tar command refuses to).
#pragma once

#include <filesystem>
#include <string>

#include "qv/testing/test_support.h"

namespace qvtest {

struct SigningKey {
  std::string secret;      // the secret key file
  std::string public_b64;  // base64 of the public-key file, as the build carries it
};

// A key made without a password; the public part base64 on one line.
inline SigningKey make_signing_key(const std::filesystem::path& dir, const std::string& name) {
  const std::string pub = (dir / (name + ".pub")).string(), sec = (dir / (name + ".key")).string();
  run("minisign -G -W -p '" + pub + "' -s '" + sec + "' >/dev/null 2>&1");
  std::string b64;
  run("base64 -w0 '" + pub + "'", &b64);
  return {sec, b64};
}

// The file's signature (base64 of the .minisig file), prehashed unless `legacy`.
inline std::string sign_file(const SigningKey& key, const std::filesystem::path& file, const std::string& comment,
                             bool legacy = false) {
  const std::string sig = file.string() + ".minisig";
  std::filesystem::remove(sig);
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + key.secret + "' -m '" + file.string() + "' -t '" +
      comment + "' -x '" + sig + "' >/dev/null 2>&1");
  std::string b64;
  run("base64 -w0 '" + sig + "'", &b64);
  return b64;
}

inline std::string base64_of(const std::string& text, const std::filesystem::path& dir) {
  write_file(dir / "b64.in", text);
  std::string out;
  run("base64 -w0 '" + (dir / "b64.in").string() + "'", &out);
  return out;
}

// A .tar.gz written by Python's tarfile from a list of entries, one per
// line of `spec`: "file NAME TEXT", "exec NAME TEXT", "dir NAME",
// "link NAME TARGET", "fifo NAME".
inline std::string make_package(const std::filesystem::path& dir, const std::string& spec) {
  write_file(dir / "spec.txt", spec);
  const std::string out = (dir / "package.tar.gz").string();
  const std::string py =
      "import io,sys,tarfile\n"
      "t=tarfile.open(sys.argv[2],'w:gz')\n"
      "for line in open(sys.argv[1]).read().splitlines():\n"
      "  kind,name,*rest=line.split(' ',2)\n"
      "  i=tarfile.TarInfo(name)\n"
      "  data=None\n"
      "  if kind in('file','exec'):\n"
      "    data=(rest[0] if rest else '').encode(); i.size=len(data); i.mode=0o6755 if kind=='exec' else 0o644\n"
      "    i.uid=i.gid=0\n"
      "  elif kind=='dir': i.type=tarfile.DIRTYPE; i.mode=0o755\n"
      "  elif kind=='link': i.type=tarfile.SYMTYPE; i.linkname=rest[0]\n"
      "  elif kind=='fifo': i.type=tarfile.FIFOTYPE\n"
      "  elif kind=='hard': i.type=tarfile.LNKTYPE; i.linkname=rest[0]\n"
      "  elif kind=='chr': i.type=tarfile.CHRTYPE; i.devmajor=1; i.devminor=3\n"
      "  t.addfile(i, io.BytesIO(data) if data is not None else None)\n"
      "t.close()\n";
  write_file(dir / "pack.py", py);
  run("python3 '" + (dir / "pack.py").string() + "' '" + (dir / "spec.txt").string() + "' '" + out + "'");
  return read_file(out);
}

}  // namespace qvtest
