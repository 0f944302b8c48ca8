// Secrets are masked before a statement reaches the history; everything else
// stays byte for byte.
#include <gtest/gtest.h>

#include "qv/store/scrub.h"

namespace qv::store {
namespace {

struct Case {
  const char* what;
  std::string in;
  std::string out;
};

TEST(Scrub, MasksTheSecretsOfEachForm) {
  const Case cases[] = {
      {"no secret", "SELECT * FROM users WHERE name = 'bob'", "SELECT * FROM users WHERE name = 'bob'"},
      {"empty", "", ""},
      {"identified by quoted", "CREATE USER bob IDENTIFIED BY 'hunter2'", "CREATE USER bob IDENTIFIED BY '***'"},
      {"identified by bare", "ALTER USER scott IDENTIFIED BY tiger;", "ALTER USER scott IDENTIFIED BY ***;"},
      {"identified with plugin by", "CREATE USER 'u'@'%' IDENTIFIED WITH caching_sha2_password BY 'pw1'",
       "CREATE USER 'u'@'%' IDENTIFIED WITH caching_sha2_password BY '***'"},
      {"replace", "ALTER USER u IDENTIFIED BY 'new1' REPLACE 'old1'", "ALTER USER u IDENTIFIED BY '***' REPLACE '***'"},
      {"by password hash", "CREATE USER u IDENTIFIED BY PASSWORD '*ABCDEF'",
       "CREATE USER u IDENTIFIED BY PASSWORD '***'"},
      {"dollar quoted", "ALTER ROLE r PASSWORD $pw$s3cr3t$pw$ VALID UNTIL 'x'",
       "ALTER ROLE r PASSWORD *** VALID UNTIL 'x'"},
      {"escape string", "ALTER ROLE r WITH PASSWORD E'it\\'s'", "ALTER ROLE r WITH PASSWORD E'***'"},
      {"password null", "ALTER ROLE r PASSWORD NULL", "ALTER ROLE r PASSWORD NULL"},
      {"set password for", "SET PASSWORD FOR 'bob'@'localhost' = 'pw2'", "SET PASSWORD FOR 'bob'@'localhost' = '***'"},
      {"set password function", "SET PASSWORD = PASSWORD('pw3')", "SET PASSWORD = PASSWORD('***')"},
      {"redis auth one", "AUTH s3cr3t", "AUTH ***"},
      {"redis auth two, trailing blanks", "AUTH default s3cr3t  \n", "AUTH ***  \n"},
      {"redis auth lower case", "  auth default s3cr3t", "  auth ***"},
      {"hello", "HELLO 3 AUTH default pw4 SETNAME client", "HELLO 3 AUTH default *** SETNAME client"},
      {"migrate auth2", "MIGRATE host 6379 \"\" 0 5000 AUTH2 user pw5 KEYS a b",
       "MIGRATE host 6379 \"\" 0 5000 AUTH2 user *** KEYS a b"},
      {"migrate auth", "MIGRATE host 6379 key 0 5000 AUTH pw6", "MIGRATE host 6379 key 0 5000 AUTH ***"},
      {"migrate quoted", "MIGRATE h 1 k 0 5 AUTH \"p w\" KEYS", "MIGRATE h 1 k 0 5 AUTH *** KEYS"},
      {"requirepass bare", "CONFIG SET requirepass pw7", "CONFIG SET requirepass ***"},
      {"masterauth quoted", "CONFIG SET masterauth \"pw8\"", "CONFIG SET masterauth \"***\""},
      {"acl setuser", "ACL SETUSER alice on >pw9 #abc123 ~* +@all", "ACL SETUSER alice on >*** #*** ~* +@all"},
      {"glued greater-than", "ACL SETUSER alice on x>y", "ACL SETUSER alice on x>y"},
      {"connection string", "SELECT * FROM dblink('host=h user=u Password=pa;PWD=pb;db=x', 'q')",
       "SELECT * FROM dblink('host=h user=u Password=***;PWD=***;db=x', 'q')"},
      {"shell document quoted key", "db.createUser({\"user\": \"u\", \"pwd\": \"pw10\"})",
       "db.createUser({\"user\": \"u\", \"pwd\": \"***\"})"},
      {"shell document bare key", "db.createUser({user: 'u', pwd: 'pw11', roles: []})",
       "db.createUser({user: 'u', pwd: '***', roles: []})"},
      {"changeuserpassword", "db.ChangeUserPassword(\"u\", \"pw12\")", "db.ChangeUserPassword(\"u\", \"***\")"},
      {"mongo auth call", "db.auth('u', 'pw13')", "db.auth('u', '***')"},
      {"unclosed quote", "CREATE USER u IDENTIFIED BY 'open ended", "CREATE USER u IDENTIFIED BY '***"},
      {"password as part of a word", "SELECT passwords, bypass FROM t", "SELECT passwords, bypass FROM t"},
      {"by starting a longer word", "CREATE USER u IDENTIFIED bypass 'x'", "CREATE USER u IDENTIFIED bypass 'x'"},
      {"doubled quotes inside", "CREATE USER u IDENTIFIED BY 'a''b' -- done",
       "CREATE USER u IDENTIFIED BY '***' -- done"},
      {"non-ascii kept", "SELECT 'ü' FROM t; CREATE USER u IDENTIFIED BY 'ß'",
       "SELECT 'ü' FROM t; CREATE USER u IDENTIFIED BY '***'"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(scrub_statement(c.in), c.out) << c.what;
  }
}

}  // namespace
}  // namespace qv::store
