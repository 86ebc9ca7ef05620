// Where databases live: environment, configuration file, state directory,
// configure(), and schema lookup through an exported factory.
#include <ace/Log_Msg.h>
#include <ace/Log_Msg_Callback.h>
#include <ace/Log_Record.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "database/database.h"
#include "database/tests/support/db_fixture.h"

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

// Saves and restores the variables the layer reads.
class Config : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : VARS) {
      const char* old = std::getenv(v);
      saved_.emplace_back(
          v, old ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string()));
      ::unsetenv(v);
    }
    // Never read the machine's real configuration.
    ::setenv("D2T_DATABASE_CONF", (tmp_.path() + "/none.conf").c_str(), 1);
    Legacy_Manager::instance()->reset_for_testing();
  }
  void TearDown() override {
    for (const auto& s : saved_) {
      if (s.second.first) {
        ::setenv(s.first.c_str(), s.second.second.c_str(), 1);
      } else {
        ::unsetenv(s.first.c_str());
      }
    }
    Legacy_Manager::instance()->reset_for_testing();
  }

  void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
  static bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
  }
  static unsigned mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }

  static constexpr const char* VARS[] = {"D2T_DATABASE_URL", "D2T_DATABASE_CONF", "D2T_STATE_DIR"};
  Temp_Dir tmp_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(Config, StateDirectoryIsTheDefaultAndPrivate) {
  std::string state = tmp_.path() + "/var/state";
  ::setenv("D2T_STATE_DIR", state.c_str(), 1);
  Legacy_Manager* m = Legacy_Manager::instance();
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + state + "/cfg.db");
  ASSERT_TRUE(m->get_connection_r("cfg")) << m->last_error("cfg");
  EXPECT_TRUE(exists(state + "/cfg.db"));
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
  EXPECT_TRUE(exists(tmp_.path() + "/env/cfg.db"));
  EXPECT_FALSE(exists(tmp_.path() + "/from_conf.db"));

  // configure() beats the environment until it is undone
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/forced.db"));
  ASSERT_TRUE(m->get_connection_r("cfg"));
  EXPECT_TRUE(exists(tmp_.path() + "/forced.db"));
  EXPECT_FALSE(m->configure("no such scheme"));
  EXPECT_EQ(m->location_of("x"), "sqlite:" + tmp_.path() + "/forced.db");
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + tmp_.path() + "/forced.db");
  ASSERT_TRUE(m->configure(""));
  EXPECT_EQ(m->location_of("cfg"), "sqlite:" + tmp_.path() + "/env/");
}

TEST_F(Config, BadConfigurationGivesNoConnectionAndAReason) {
  Legacy_Manager* m = Legacy_Manager::instance();
  std::string conf = tmp_.path() + "/database.conf";
  ::setenv("D2T_DATABASE_CONF", conf.c_str(), 1);

  write(conf, "{not json");
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_NE(m->last_error("cfg").find(conf), std::string::npos) << m->last_error("cfg");

  m->reset_for_testing();
  write(conf, "{\"cfg\": 5}");
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_NE(m->last_error("cfg").find("not a string"), std::string::npos);

  m->reset_for_testing();
  write(conf, "{\"cfg\": \"ftp://x\"}");
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_NE(m->last_error("cfg").find("not understood"), std::string::npos);

  // a regular file where the database's directory should be
  m->reset_for_testing();
  write(tmp_.path() + "/blocker", "");
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/blocker/x.db"));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_FALSE(m->last_error("cfg").empty());

  // an unreachable server
  ASSERT_TRUE(m->configure("host=" + tmp_.path() + " port=1 dbname=none connect_timeout=1"));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_NE(m->last_error("cfg").find("PostgreSQL"), std::string::npos) << m->last_error("cfg");
}

// Counts the log records of this thread that contain a text.
class Log_Counter : public ACE_Log_Msg_Callback {
 public:
  explicit Log_Counter(const std::string& text) : text_(text) {
    ACE_LOG_MSG->msg_callback(this);
    ACE_LOG_MSG->set_flags(ACE_Log_Msg::MSG_CALLBACK);
  }
  ~Log_Counter() override {
    ACE_LOG_MSG->clr_flags(ACE_Log_Msg::MSG_CALLBACK);
    ACE_LOG_MSG->msg_callback(nullptr);
  }
  void log(ACE_Log_Record& record) override {
    if (std::string(record.msg_data()).find(text_) != std::string::npos) ++count;
  }
  int count = 0;

 private:
  std::string text_;
};

TEST_F(Config, AFailureIsLoggedOncePerReason) {
  Legacy_Manager* m = Legacy_Manager::instance();
  Log_Counter logged("Failed to open database 'cfg'");
  write(tmp_.path() + "/blocker", "");
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/blocker/x.db"));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_EQ(logged.count, 1);
  // after a success, the same failure is news again
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/"));
  EXPECT_TRUE(m->get_connection_r("cfg"));
  m->set_fault_plan(Fault_Plan(1, Fault_Plan::FROM_THEN_ON, Fault_Plan::OP_CONNECT));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_FALSE(m->get_connection_r("cfg"));
  EXPECT_EQ(logged.count, 2);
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

TEST_F(Config, SchemaFromExportedFactory) {
  Legacy_Manager* m = Legacy_Manager::instance();
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/"));
  Connection_var c = m->get_connection_r("probe_store");
  ASSERT_TRUE(c) << m->last_error("probe_store");
  Insert_SQL i("probe");
  EXPECT_TRUE(c->execute(i)) << c->last_error();
  EXPECT_EQ(c->last_insert_id(), 1);
}

TEST_F(Config, PoolReusesConnections) {
  Legacy_Manager* m = Legacy_Manager::instance();
  ASSERT_TRUE(m->configure("sqlite:" + tmp_.path() + "/"));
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
