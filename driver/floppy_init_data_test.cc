// Tests of the init data sent to the guest through the floppy image.
#include "driver/floppy_init_data.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "runtime/app_init_data.h"
#include "testlib/fake_vm_port.h"
#include "testlib/temp_dir.h"

namespace {

// Drives write_floppy_init_data against a fake port that records the texts and calls it receives.
// SetUp fills the data and turns the floppy on; each test then picks the source with
// enable_vorn_dataformat and the presence of init_data.xml in the temporary directory.
struct FloppyInitDataTest : ::testing::Test {
  void SetUp() override {
    strcpy(aid.user_name, "Ada Example");
    strcpy(aid.authenticator, "0123456789abcdef");
    aid.userid = 42;
    aid.hostid = 7;
    aid.user_total_credit = 1234.5;
    // 0.1 has no exact binary form, so its printed digits reveal the precision used; 1234.5 is
    // exact and prints short.
    aid.host_total_credit = 0.1;
    vm.vm.enable_floppyio = true;
  }
  TEMP_DIR dir;
  SCOPED_CHDIR cd{dir.path()};
  APP_INIT_DATA aid;
  FAKE_VM_PORT vm;
};

TEST_F(FloppyInitDataTest, NameValueLinesInFixedOrder) {
  vm.vm.enable_vorn_dataformat = true;
  write_floppy_init_data(aid, vm);
  ASSERT_EQ(1u, vm.floppy_texts.size());
  EXPECT_EQ(
      "TARVO_USERNAME=Ada Example\n"
      "TARVO_AUTHENTICATOR=0123456789abcdef\n"
      "TARVO_USERID=42\n"
      "TARVO_HOSTID=7\n"
      "TARVO_USER_TOTAL_CREDIT=1234.5\n"
      "TARVO_HOST_TOTAL_CREDIT=0.10000000000000001\n",
      vm.floppy_texts[0]);
}

TEST_F(FloppyInitDataTest, WholeInitDataFileOtherwise) {
  dir.write("init_data.xml", "<app_init_data>\n<slot>3</slot>\n</app_init_data>\n");
  write_floppy_init_data(aid, vm);
  ASSERT_EQ(1u, vm.floppy_texts.size());
  EXPECT_EQ("<app_init_data>\n<slot>3</slot>\n</app_init_data>\n", vm.floppy_texts[0]);
}

TEST_F(FloppyInitDataTest, MissingInitDataStillSendsAnEmptyText) {
  ::testing::internal::CaptureStderr();
  // Nothing has written init_data.xml into the directory, so the read fails.
  write_floppy_init_data(aid, vm);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(1u, vm.floppy_texts.size());
  EXPECT_EQ("", vm.floppy_texts[0]);
  EXPECT_NE(std::string::npos,
            log.find("): can't write init_data.xml to floppy abstration device\n"));
}

TEST_F(FloppyInitDataTest, NothingWithoutTheFloppy) {
  vm.vm.enable_floppyio = false;
  // The format flag is set so that only the disabled floppy can explain the silence, and calls
  // must show no use of the port whatsoever.
  vm.vm.enable_vorn_dataformat = true;
  write_floppy_init_data(aid, vm);
  EXPECT_TRUE(vm.calls.empty());
}

}  // namespace
