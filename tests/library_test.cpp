// The descriptors of the two libraries.
#include "packaging/library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fiscal::packaging {
namespace {

// Each library gives its libid and three identifiers for each of its two controls, so two
// libraries give 2 * (1 + 2 * 3) = 14.
TEST(Libraries, FourteenDistinctGuids) {
  std::vector<Guid> all;
  for (Edition e : {Edition::Newer, Edition::Older}) {
    const Library& lib = LibraryOf(e);
    EXPECT_EQ(lib.edition, e);
    all.push_back(lib.libid);
    for (const ClassInfo* c : {&lib.kr40, &lib.vs90}) {
      all.push_back(c->clsid);
      all.push_back(c->default_iid);
      all.push_back(c->event_iid);
    }
  }
  // Stops here on a wrong count, since the pairwise check below would pass on a list that is too
  // short.
  ASSERT_EQ(all.size(), 14u);
  for (size_t i = 0; i < all.size(); ++i) {
    // Starting j after i compares each pair once. The printed indexes follow the push order: 0 to
    // 6 belong to Newer and 7 to 13 to Older, each beginning with the libid.
    for (size_t j = i + 1; j < all.size(); ++j) EXPECT_NE(all[i], all[j]) << i << " " << j;
    // Random (version 4) identifiers.
    EXPECT_EQ(all[i].data3 >> 12, 4) << i;
  }
}

TEST(Libraries, NamesAndVersions) {
  const Library& d = LibraryOf(Edition::Newer);
  const Library& t = LibraryOf(Edition::Older);
  EXPECT_STREQ(d.file_name, "DAVEZAD.OCX");
  EXPECT_STREQ(t.file_name, "TRUVOFISCAL.OCX");
  EXPECT_STREQ(d.typelib_name, "DAVEZAD");
  EXPECT_STREQ(t.typelib_name, "TRUVO_FISCAL");
  EXPECT_STREQ(d.typelib_help, "DAVEZAD Protocolo Fiscal 1.01");
  EXPECT_STREQ(t.typelib_help, "KARVEL Protocolo Fiscal 2.10");
  // Folds major and minor into one number, so 200 is 2.0 and 100 is 1.0. These are independent of
  // the 1.01 and 2.10 in the help strings.
  EXPECT_EQ(d.typelib_major * 100 + d.typelib_minor, 200);
  EXPECT_EQ(t.typelib_major * 100 + t.typelib_minor, 100);
  for (const Library* lib : {&d, &t}) {
    EXPECT_EQ(lib->kr40.cls, ControlClass::KR40);
    EXPECT_EQ(lib->vs90.cls, ControlClass::VS90);
    // Comparing addresses proves that ClassOf hands out the member itself and not a copy.
    EXPECT_EQ(&lib->ClassOf(ControlClass::VS90), &lib->vs90);
    EXPECT_STREQ(lib->kr40.name, "KR40");
    EXPECT_STREQ(lib->vs90.name, "VS90");
    EXPECT_EQ(std::string(lib->kr40.prog_id), std::string(lib->typelib_name) + ".KR40");
    EXPECT_EQ(std::string(lib->vs90.prog_id), std::string(lib->typelib_name) + ".VS90");
    EXPECT_EQ(lib->kr40.toolbox_bitmap, 30001);
    EXPECT_EQ(lib->vs90.toolbox_bitmap, 30000);
    EXPECT_EQ(std::string(lib->version.internal_name) + ".OCX", lib->file_name);
  }
  EXPECT_STREQ(d.version.version_text, "2.10.0036");
  EXPECT_STREQ(t.version.version_text, "2.10.0022");
  // The fourth number repeats the last group of version_text, "0036" here, so both must change
  // together.
  EXPECT_EQ(d.version.file_version[3], 36);
  EXPECT_EQ(t.version.file_version[3], 22);
  EXPECT_EQ(d.version.language, 0x0409);
  EXPECT_EQ(t.version.language, 0x0C0A);
}

}  // namespace
}  // namespace fiscal::packaging
