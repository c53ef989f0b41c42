// The extended-length form that the Windows layer gives every path it hands
// to the file system: which paths take which prefix, which are refused, and
// the edge of the buffer the form is written into.
#include <gtest/gtest.h>

#include <cstddef>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/long_path.h"

namespace {

using platform::IsExtendedOrDevicePath;
using platform::ToExtendedLengthPath;

struct FormCase {
  const wchar_t* path;
  const wchar_t* extended;  // null: refused
};

TEST(LongPath, EachFormTakesItsPrefixAndOthersAreRefused) {
  const FormCase cases[] = {
      {L"C:\\Users\\Ann\\AppData\\Local\\Temp\\Tavo.50\\Setup.exe",
       L"\\\\?\\C:\\Users\\Ann\\AppData\\Local\\Temp\\Tavo.50\\Setup.exe"},
      {L"z:\\", L"\\\\?\\z:\\"},
      {L"\\\\server\\share\\Tavo.50\\a.txt", L"\\\\?\\UNC\\server\\share\\Tavo.50\\a.txt"},
      {L"\\\\server", L"\\\\?\\UNC\\server"},
      // Already in a form the system takes as it is.
      {L"\\\\?\\C:\\Tavo.50\\a.txt", L"\\\\?\\C:\\Tavo.50\\a.txt"},
      {L"\\\\?\\UNC\\server\\share\\a.txt", L"\\\\?\\UNC\\server\\share\\a.txt"},
      {L"\\\\.\\pipe\\name", L"\\\\.\\pipe\\name"},
      // Not absolute, or not normal: these must go through GetFullPathNameW
      // first, since the extended form would keep them as they are.
      {L"Tavo.50\\a.txt", nullptr},
      {L"\\temp\\Tavo.50\\", nullptr},
      {L"C:Tavo.50", nullptr},
      {L"C:", nullptr},
      {L"C:/Temp/a.txt", nullptr},
      {L"1:\\a.txt", nullptr},
      {L"\\\\", nullptr},
      {L"\\\\\\server\\share", nullptr},
      {L"//?/C:/a.txt", nullptr},
      {L"\\\\?", nullptr},
      {L"\\\\.", nullptr},
      {L"", nullptr},
  };
  for (const FormCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    wchar_t out[64];
    std::wmemset(out, L'#', 64);
    const int length = ToExtendedLengthPath(c.path, out, 64);
    if (c.extended == nullptr) {
      EXPECT_EQ(length, 0);
      EXPECT_EQ(out[0], L'#');  // left unchanged
    } else {
      EXPECT_EQ(std::wstring(out), c.extended);
      EXPECT_EQ(length, static_cast<int>(std::wcslen(c.extended)));
    }
  }
  EXPECT_TRUE(IsExtendedOrDevicePath(L"\\\\?\\C:\\a"));
  EXPECT_TRUE(IsExtendedOrDevicePath(L"\\\\.\\pipe\\a"));
  EXPECT_FALSE(IsExtendedOrDevicePath(L"\\\\server\\share"));
  EXPECT_FALSE(IsExtendedOrDevicePath(L"\\\\?"));
  EXPECT_FALSE(IsExtendedOrDevicePath(L"C:\\a"));
}

// Each form at the buffer's edge: the path whose extended form and its
// terminator fill the room exactly is written; one unit longer is refused,
// and the buffer is left as it was, so that nothing cut short names another
// file. 1025 is the wide buffer of the Windows layer; 300 lies just beyond
// the 260 characters that the plain form is held to.
TEST(LongPath, ResultMustFitTheRoomWithItsTerminator) {
  struct Form {
    const char* label;
    std::wstring head;  // the path's start; it is padded with name units
    std::size_t growth;
  };
  const Form forms[] = {
      {"drive", L"C:\\Users\\", 4},
      {"UNC", L"\\\\server\\share\\", 6},
      {"extended", L"\\\\?\\C:\\", 0},
      {"device", L"\\\\.\\", 0},
  };
  for (const int room : {300, 1025}) {
    for (const Form& form : forms) {
      for (const bool overByOne : {false, true}) {
        SCOPED_TRACE(testing::Message() << form.label << " room " << room
                                        << (overByOne ? " one over" : " exact"));
        // room - 1 units of result, plus one when it is to be one too many.
        const std::size_t resultLength = static_cast<std::size_t>(room) - 1 + overByOne;
        std::wstring path = form.head;
        path.append(resultLength - form.growth - path.size(), L'n');
        std::vector<wchar_t> out(static_cast<std::size_t>(room) + 1, L'#');
        const int length = ToExtendedLengthPath(path.c_str(), out.data(), room);
        if (overByOne) {
          EXPECT_EQ(length, 0);
          EXPECT_EQ(out[0], L'#');
        } else {
          ASSERT_EQ(length, room - 1);
          EXPECT_EQ(out[static_cast<std::size_t>(room) - 1], L'\0');
          EXPECT_EQ(std::wstring(out.data()).substr(form.growth + form.head.size()),
                    path.substr(form.head.size()));
        }
        EXPECT_EQ(out[static_cast<std::size_t>(room)], L'#');  // never written past the room
      }
    }
  }
  wchar_t none[1] = {L'#'};
  EXPECT_EQ(ToExtendedLengthPath(L"C:\\", none, 0), 0);
  EXPECT_EQ(ToExtendedLengthPath(L"\\\\.\\", none, 1), 0);
  EXPECT_EQ(none[0], L'#');
}

}  // namespace
