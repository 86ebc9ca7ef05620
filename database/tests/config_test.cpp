// Where databases live: environment, configuration file, state directory,
// configure(), and schema lookup through an exported factory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "database/database.h"
#include "testing/db_fixture.h"
#include "testing/log_capture.h"

using namespace database::sql;

// Found by the layer with dlsym when no metadata is registered for
// "probe_store" (the test program exports its symbols).
extern "C" Metadata* _make_Probe_Store_Metadata(void (**gobble)(void*)) {
  if (gobble) *gobble = [](void* p) { delete static_cast<Metadata*>(p); };
  Metadata* m = new Metadata("probe_store", 2, 0);
  m->add_table("probe")->add_column("id", "integer_id", "primary;autoincrement");
  return m;
}

namespace database_test {
namespace {

// Clears the variables the layer reads (each test sets those it needs;
// this program reads none of them itself).
class Config : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"D2T_DATABASE_URL", "D2T_STATE_DIR"}) ::unsetenv(v);
    // Never read the machine's real configuration.
    ::setenv("D2T_DATABASE_CONF", (tmp_.path() + "/none.conf").c_str(), 1);
    Legacy_Manager::instance()->reset_for_testing();
  }
  void TearDown() override { Legacy_Manager::instance()->reset_for_testing(); }

  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static unsigned mode_of(const std::string& path) {  // 0 when it does not exist
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  Temp_Dir tmp_;
};

TEST_F(Config, StateDirectoryIsTheDefaultAndPrivate) {
  std::string state = tmp_.path() + "/var/state";
  ::setenv("D2T_STATE_DIR", state.c_str(), 1);
  Legacy_Manager* m = Legacy_Manager::instance();
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + state + "/cfg.db");
  ASSERT_TRUE(m->get_connection_r("cfg")) << m->last_error("cfg");
  EXPECT_EQ(mode_of(state), 0700u);
  EXPECT_EQ(mode_of(state + "/cfg.db"), 0600u);
}

TEST_F(Config, UrlOverridesFileAndFileOverridesState) {
  std::string conf = tmp_.path() + "/database.conf";
  write(conf, "{\"cfg\": \"sqlite:" + tmp_.path() + "/from_conf.db\"}");
  ::setenv("D2T_DATABASE_CONF", conf.c_str(), 1);
  ::setenv("D2T_STATE_DIR", (tmp_.path() + "/state").c_str(), 1);
  Legacy_Manager* m = Legacy_Manager::instance();
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + tmp_.path() + "/from_conf.db");
  // a name the file does not list falls back to the state directory
  EXPECT_EQ(m->location_of("other"), "sqlite:" + tmp_.path() + "/state/other.db");

  ::setenv("D2T_DATABASE_URL", ("sqlite:" + tmp_.path() + "/env/").c_str(), 1);
  m->reset_for_testing();
  ASSERT_TRUE(m->get_connection_r("cfg"));
  EXPECT_NE(0u, mode_of(tmp_.path() + "/env/cfg.db"));
  EXPECT_EQ(0u, mode_of(tmp_.path() + "/from_conf.db"));

  // configure() beats the environment until it is undone
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/forced.db"));
  ASSERT_TRUE(m->get_connection_r("cfg"));
  EXPECT_NE(0u, mode_of(tmp_.path() + "/forced.db"));
  EXPECT_FALSE(m->configure("no such scheme"));
  EXPECT_EQ(m->location_of("x"), "sqlite:" + tmp_.path() + "/forced.db");
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + tmp_.path() + "/forced.db");
  ASSERT_TRUE(m->configure(""));
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + tmp_.path() + "/env/");
}

TEST_F(Config, BadConfigurationGivesNoConnectionAndAReasonLoggedOnce) {
  Legacy_Manager* m = Legacy_Manager::instance();
  const std::string conf = tmp_.path() + "/database.conf";
  ::setenv("D2T_DATABASE_CONF", conf.c_str(), 1);
  const std::pair<const char*, std::string> files[] = {
      {"{not json", conf},
      {"{\"cfg\": 5}", "not a string"},
      {"{\"cfg\": \"ftp://x\"}", "not understood"}};
  for (const auto& f : files) {
    m->reset_for_testing();
    write(conf, f.first);
    EXPECT_FALSE(m->get_connection_r("cfg")) << f.first;
    EXPECT_NE(m->last_error("cfg").find(f.second), std::string::npos) << m->last_error("cfg");
  }

  // A regular file where the database's directory should be: the same
  // failure is logged once, and again only after a success.
  test_support::Log_Capture log;
  const std::string logged = "Failed to open database 'cfg'";
  write(tmp_.path() + "/blocker", "");
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/blocker/x.db"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_FALSE(m->last_error("cfg").empty());
  EXPECT_EQ(log.count(logged), 1);
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/"));
  EXPECT_TRUE(m->get_connection_r("cfg"));
  m->set_fault_plan(Fault_Plan(1, Fault_Plan::FROM_THEN_ON, Fault_Plan::OP_CONNECT));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_EQ(log.count(logged), 2);
  m->clear_fault_plan();

  // An unreachable server.
  ASSERT_TRUE(m->configure("host=" + tmp_.path() + " port=1 dbname=none connect_timeout=1"));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_NE(m->last_error("cfg").find("PostgreSQL"), std::string::npos) << m->last_error("cfg");
}

TEST_F(Config, PasswordsStayOutOfMessages) {
  Legacy_Manager* m = Legacy_Manager::instance();
  ASSERT_TRUE(m->configure("postgresql://kestrel:s3cret@127.0.0.1:1/inv?connect_timeout=1"));
  EXPECT_EQ(m->location_of("cfg"), "postgresql://kestrel:***@127.0.0.1:1/inv?connect_timeout=1");
  ASSERT_TRUE(m->configure("host=/nonexistent password=s3cret dbname=x"));
  EXPECT_EQ(m->location_of("cfg"), "host=/nonexistent password=*** dbname=x");
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_EQ(m->last_error("cfg").find("s3cret"), std::string::npos) << m->last_error("cfg");
}

TEST_F(Config, SchemaFromExportedFactoryAndPooledConnections) {
  Legacy_Manager* m = Legacy_Manager::instance();
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/"));
  {
    Connection_var c = m->get_connection_r("probe_store");
    ASSERT_TRUE(c) << m->last_error("probe_store");
    EXPECT_TRUE(c->execute(Insert_SQL("probe"))) << c->last_error();
    EXPECT_EQ(c->last_insert_id(), 1);
  }

  // The pool hands out an idle connection again.
  Connection* first = nullptr;
  {
    Connection_var c = m->get_connection_r("cfg");
    ASSERT_TRUE(c);
    first = c.get();
    Connection_var copy = c;  // a second handle to the same connection
    EXPECT_EQ(copy.get(), first);
  }
  Connection_var again = m->get_connection_r("cfg");
  EXPECT_EQ(again.get(), first);
  Connection_var other = m->get_connection_r("cfg");  // the first is in use
  EXPECT_NE(other.get(), first);
}

}  // namespace
}  // namespace database_test
