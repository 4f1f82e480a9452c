// The registry reader against Wine's real registry, on values written under a key of the
// test's own, and with the registry calls scripted to fail.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "osid/win32/registry_reader.h"

namespace {

// HKEY_CURRENT_USER as the 32-bit number the reader takes, read off the SDK's own handle.
const std::uint32_t kHkeyCurrentUser = static_cast<std::uint32_t>(reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER));

using Bytes = std::vector<unsigned char>;

// Takes the string by its own length, not up to the first NUL, so the terminator becomes part of
// the stored value: "x\0" given with length 2 makes two bytes.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }  // NULs included

// One row of the value table: Data is stored as it stands under Type, with no terminator added,
// and Expected is the text the reader must make of it.
struct ValueCase {
  const char* Name;
  DWORD Type;
  Bytes Data;
  std::string Expected;
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter; without
// it the struct would be shown as raw bytes.
void PrintTo(const ValueCase& c, std::ostream* out) { *out << c.Name; }

// The 128 byte values above ASCII, in order. The counter is an int because an unsigned char could
// never exceed 0xFF and the loop would not end.
std::string HighBytes() {
  std::string text;
  for (int byte = 0x80; byte <= 0xFF; ++byte) text.push_back(static_cast<char>(byte));
  return text;
}

// A key of this process's own under HKEY_CURRENT_USER, removed after each test.
class RegistryReaderOwnKey : public testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps two runs at the same time from writing to, or deleting,
    // each other's key.
    keyPath_ = "Software\\osver-registry-test-" + std::to_string(::GetCurrentProcessId());
    ASSERT_EQ(::RegCreateKeyExA(HKEY_CURRENT_USER, keyPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_,
                                nullptr),
              ERROR_SUCCESS);
  }
  // Runs even when the assertion in SetUp failed, hence the null check. Deleting the tree removes
  // the key itself along with its values and subkeys.
  void TearDown() override {
    if (key_ != nullptr) ::RegCloseKey(key_);
    EXPECT_EQ(::RegDeleteTreeA(HKEY_CURRENT_USER, keyPath_.c_str()), ERROR_SUCCESS);
  }
  // A failed assertion leaves only this helper, not the calling test, which goes on to its own
  // checks. The size passed is exactly that of the data, so a string is stored without a NUL
  // unless the caller put one in.
  void Write(const char* name, DWORD type, const Bytes& data) {
    ASSERT_EQ(::RegSetValueExA(key_, name, 0, type, data.empty() ? nullptr : data.data(),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }
  std::string Read(const char* name) {
    return ReadRegistryValue(SystemRegistryCalls(), kHkeyCurrentUser, keyPath_.c_str(), name);
  }

  std::string keyPath_;
  HKEY key_ = nullptr;
};

// Adds the table row to the fixture by a second base, so that the plain TEST_F tests can share the
// same key handling without a parameter.
class RegistryReaderValues : public RegistryReaderOwnKey, public testing::WithParamInterface<ValueCase> {};

TEST_P(RegistryReaderValues, ReadsTheStoredValueAsText) {
  const ValueCase& c = GetParam();
  Write("value", c.Type, c.Data);
  EXPECT_EQ(Read("value"), c.Expected);
}

// The string literals carry explicit lengths because they hold NULs, at which a plain conversion
// would stop. DWORD bytes are little-endian and unsigned: {0x34, 0x12} is 0x1234, or 4660, and a
// lone top bit is 2147483648. A multi-string is joined with " , " and closed with ".", so a, bc
// and d give "a , bc , d.". The QWORD row is read as text: 0x41 is "A" and the next byte ends it.
INSTANTIATE_TEST_SUITE_P(
    Types, RegistryReaderValues,
    testing::Values(ValueCase{"StringKeepsItsCase", REG_SZ, Text(std::string("LanmanNT\0", 9)), "LanmanNT"},
                    ValueCase{"EmptyString", REG_SZ, Text(std::string(1, '\0')), ""},
                    ValueCase{"StringWithNoBytes", REG_SZ, {}, ""},
                    ValueCase{"ExpandStringNotExpanded", REG_EXPAND_SZ,
                              Text(std::string("%SystemRoot%\\x\0", 15)), "%SystemRoot%\\x"},
                    ValueCase{"Dword3", REG_DWORD, {3, 0, 0, 0}, "3"},
                    ValueCase{"DwordHighBit", REG_DWORD, {0, 0, 0, 0x80}, "2147483648"},
                    ValueCase{"DwordAllBits", REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, "4294967295"},
                    ValueCase{"DwordOfTwoBytes", REG_DWORD, {0x34, 0x12}, "4660"},
                    ValueCase{"MultiStringNone", REG_MULTI_SZ, {0, 0}, "."},
                    ValueCase{"MultiStringOne", REG_MULTI_SZ, Text(std::string("x\0\0", 3)), "x."},
                    ValueCase{"MultiStringSeveral", REG_MULTI_SZ, Text(std::string("a\0bc\0d\0\0", 8)),
                              "a , bc , d."},
                    ValueCase{"QwordIsNotANumber", REG_QWORD, {0x41, 0, 0, 0, 0, 0, 0, 0}, "A"},
                    ValueCase{"HighBytesUnchanged", REG_SZ, Text(HighBytes() + '\0'), HighBytes()}),
    [](const testing::TestParamInfo<ValueCase>& row) { return std::string(row.param.Name); });

TEST_F(RegistryReaderOwnKey, MissingValueOrKeyGivesEmptyText) {
  Write("present", REG_SZ, Text(std::string("x\0", 2)));
  EXPECT_EQ(Read("absent"), "");
  // The value name does exist one level up, so empty text here can come only from the missing
  // subkey.
  EXPECT_EQ(ReadRegistryValue(SystemRegistryCalls(), kHkeyCurrentUser, (keyPath_ + "\\absent").c_str(), "present"),
            "");
  EXPECT_EQ(Read("present"), "x");  // the fixture's key itself is readable
}

// --- The reader writes nothing -------------------------------------------------------------

LSTATUS OpenStatus(const std::string& path) {
  // Opens without creating, so asking whether a key exists cannot itself make the key. The handle
  // is closed at once because just the status matters.
  HKEY key = nullptr;
  const LSTATUS status = ::RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (key != nullptr) ::RegCloseKey(key);
  return status;
}

TEST(RegistryReaderWritesNothing, MissingKeyStaysAbsent) {
  // Neither the key nor its parent exists; a reader that creates what it opens makes both.
  const std::string parent = "Software\\osver-absent-" + std::to_string(::GetCurrentProcessId());
  const std::string child = parent + "\\child";
  // Without this check a key that was already there would be blamed on the read below.
  ASSERT_EQ(OpenStatus(parent), ERROR_FILE_NOT_FOUND) << parent << " is left from an earlier run";
  EXPECT_EQ(ReadRegistryValue(SystemRegistryCalls(), kHkeyCurrentUser, child.c_str(), "value"), "");
  EXPECT_EQ(OpenStatus(child), ERROR_FILE_NOT_FOUND) << "the read made the key it was asked for";
  EXPECT_EQ(OpenStatus(parent), ERROR_FILE_NOT_FOUND) << "the read made the missing parent";
  ::RegDeleteTreeA(HKEY_CURRENT_USER, parent.c_str());  // only after a failure above
}

// Every value and subkey name of a key, with each value's type and data.
std::vector<std::string> Contents(HKEY key) {
  // Lists values first, then subkeys, each until the call returns anything but success. An entry
  // too large for its 256-byte buffer therefore ends the list just as the last entry does, so
  // values compared through this must stay small.
  std::vector<std::string> contents;
  for (DWORD index = 0;; ++index) {
    char name[256] = {};
    // Set anew on each turn: the call replaces it with the length of the name found, which would
    // be too small a capacity for a longer name next.
    DWORD nameSize = sizeof name;
    DWORD type = 0;
    BYTE data[256] = {};
    DWORD dataSize = sizeof data;
    if (::RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    // The data is added by its size, so embedded and trailing NULs take part in the comparison
    // too.
    contents.push_back(std::string("value ") + name + " type " + std::to_string(type) + " data " +
                       std::string(reinterpret_cast<const char*>(data), dataSize));
  }
  for (DWORD index = 0;; ++index) {
    char name[256] = {};
    DWORD nameSize = sizeof name;
    if (::RegEnumKeyExA(key, index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    contents.push_back(std::string("key ") + name);
  }
  return contents;
}

TEST_F(RegistryReaderOwnKey, ReadsLeaveTheKeyAsItWas) {
  Write("present", REG_SZ, Text(std::string("x\0", 2)));
  Write("number", REG_DWORD, {7, 0, 0, 0});
  // The empty name stands for the key's default value.
  Write("", REG_SZ, Text(std::string("default\0", 8)));
  const std::vector<std::string> before = Contents(key_);
  // Proves that the listing reached all three values; two lists cut short at the same place would
  // compare equal and show nothing.
  ASSERT_EQ(before.size(), 3u);
  EXPECT_EQ(Read("absent"), "");
  EXPECT_EQ(Read("present"), "x");
  EXPECT_EQ(Read("number"), "7");
  EXPECT_EQ(Read(""), "default");
  EXPECT_EQ(Contents(key_), before);
}

// --- Scripted registry calls -------------------------------------------------------------

const HKEY kOpenedKey = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x4B3E0));

// What one scripted query answers. Size and Data are independent, so a reply can report more or
// fewer bytes than it writes.
struct QueryReply {
  LSTATUS Status = ERROR_SUCCESS;
  DWORD Type = REG_SZ;
  DWORD Size = 0;  // written to the size output
  Bytes Data;      // written to the buffer, at most the size given
  bool LeavesSize = false;  // a failing query that does not touch the size output
};

struct RegistryScript {
  LSTATUS OpenStatus = ERROR_SUCCESS;
  QueryReply SizeQuery;
  QueryReply DataQuery;
};

// The script and the records below are shared by the scripted calls and the tests; ReadScripted
// resets them, so they describe the latest read.
RegistryScript g_registry;
HKEY g_rootOpened = nullptr;
std::vector<HKEY> g_keysQueried;
std::vector<HKEY> g_keysClosed;
DWORD g_dataQueryCapacity = 0;
bool g_dataQueryHadBuffer = false;
int g_queries = 0;

// A failing open leaves the key output untouched, so the handle queried afterwards shows what the
// reader had put there beforehand.
LSTATUS WINAPI ScriptedRegOpenKeyA(HKEY root, LPCSTR, PHKEY key) {
  g_rootOpened = root;
  if (g_registry.OpenStatus != ERROR_SUCCESS) return g_registry.OpenStatus;
  *key = kOpenedKey;
  return ERROR_SUCCESS;
}

LSTATUS WINAPI ScriptedRegQueryValueExA(HKEY key, LPCSTR, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD size) {
  g_keysQueried.push_back(key);
  // The reply is chosen by call order, not by whether a buffer was passed: the first query gets
  // SizeQuery, any later one DataQuery.
  const QueryReply& reply = g_queries++ == 0 ? g_registry.SizeQuery : g_registry.DataQuery;
  if (data != nullptr) {
    g_dataQueryHadBuffer = true;
    // The capacity must be noted and the bytes copied before the size is overwritten below. With
    // 10 bytes scripted and a capacity of 4, four are written.
    g_dataQueryCapacity = *size;
    for (std::size_t i = 0; i < reply.Data.size() && i < *size; ++i) data[i] = reply.Data[i];
  }
  if (type != nullptr) *type = reply.Type;
  if (!reply.LeavesSize) *size = reply.Size;
  return reply.Status;
}

LSTATUS WINAPI ScriptedRegCloseKey(HKEY key) {
  g_keysClosed.push_back(key);
  return ERROR_SUCCESS;
}

// Clears the records of the previous read, then replaces the open, query and close calls in a copy
// of the system record, so that no real key is touched.
std::string ReadScripted(const RegistryScript& script) {
  g_registry = script;
  g_rootOpened = nullptr;
  g_keysQueried.clear();
  g_keysClosed.clear();
  g_dataQueryCapacity = 0;
  g_dataQueryHadBuffer = false;
  g_queries = 0;
  RegistryCalls calls = SystemRegistryCalls();
  calls.RegOpenKeyA = ScriptedRegOpenKeyA;
  calls.RegQueryValueExA = ScriptedRegQueryValueExA;
  calls.RegCloseKey = ScriptedRegCloseKey;
  return ReadRegistryValue(calls, kHkeyCurrentUser, "Software\\osver", "value");
}

// Six bytes are the five letters and their NUL.
const QueryReply kSizeOfWinnt = {ERROR_SUCCESS, REG_SZ, 6, {}};
const QueryReply kDataOfWinnt = {ERROR_SUCCESS, REG_SZ, 6, Text(std::string("WINNT\0", 6))};
const QueryReply kValueMissing = {ERROR_FILE_NOT_FOUND, REG_NONE, 0, {}};
const std::vector<HKEY> kClosedOnce = {kOpenedKey};

TEST(RegistryReaderScripted, OpenedKeyIsClosedOnceOnEveryPath) {
  const struct {
    const char* Name;
    RegistryScript Script;
    std::string Expected;
  } cases[] = {
      {"success", {ERROR_SUCCESS, kSizeOfWinnt, kDataOfWinnt}, "WINNT"},
      {"data query fails", {ERROR_SUCCESS, kSizeOfWinnt, {ERROR_ACCESS_DENIED, REG_SZ, 6, {}}}, ""},
      {"value missing", {ERROR_SUCCESS, kValueMissing, kValueMissing}, ""},
      // Only the bytes the data query reports are converted, whatever else it wrote.
      {"fewer bytes reported than written",
       {ERROR_SUCCESS, {ERROR_SUCCESS, REG_SZ, 9, {}}, {ERROR_SUCCESS, REG_SZ, 6, Text(std::string("WINNT\0XYZ", 9))}},
       "WINNT"},
      // A size beyond the buffer is never walked past it.
      {"more bytes reported than the buffer holds",
       {ERROR_SUCCESS, kSizeOfWinnt, {ERROR_SUCCESS, REG_SZ, 4096, Text(std::string("WINNT\0", 6))}}, "WINNT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ReadScripted(c.Script), c.Expected);
    // On 64-bit Windows the 32-bit 0x80000001 must become 0xFFFFFFFF80000001 to equal the SDK's
    // handle.
    EXPECT_EQ(g_rootOpened, HKEY_CURRENT_USER);  // sign-extended, not zero-extended
    // Two queries are expected in each case, the missing value included: the data query follows
    // whatever the size query returned.
    EXPECT_EQ(g_keysQueried, std::vector<HKEY>(2, kOpenedKey));
    EXPECT_EQ(g_keysClosed, kClosedOnce);
  }
}

TEST(RegistryReaderScripted, FailedOpenClosesNothing) {
  EXPECT_EQ(ReadScripted({ERROR_FILE_NOT_FOUND, kValueMissing, kValueMissing}), "");
  // The reader goes on to query after a failed open, with a null handle, and gets its empty text
  // from the failing data query.
  EXPECT_EQ(g_keysQueried, std::vector<HKEY>(2, nullptr));
  EXPECT_TRUE(g_keysClosed.empty());
}

TEST(RegistryReaderScripted, ValueThatGrewGivesEmptyTextWithinTheBuffer) {
  // The size query saw 4 bytes; by the data query the value has grown to 10.
  const QueryReply grown = {ERROR_MORE_DATA, REG_SZ, 10, Text("0123456789")};
  EXPECT_EQ(ReadScripted({ERROR_SUCCESS, {ERROR_SUCCESS, REG_SZ, 4, {}}, grown}), "");
  // The buffer offered is the 4 bytes first reported, not the 10 the value has grown to.
  EXPECT_EQ(g_dataQueryCapacity, 4u);
  EXPECT_EQ(g_keysClosed, kClosedOnce);
}

TEST(RegistryReaderScripted, OnlyTheDataQueryStatusDecides) {
  // A size query reporting failure, but with a size, does not stop the read.
  EXPECT_EQ(ReadScripted({ERROR_SUCCESS, {ERROR_MORE_DATA, REG_SZ, 6, {}}, kDataOfWinnt}), "WINNT");
  // Shows that the size came from the query that reported failure.
  EXPECT_EQ(g_dataQueryCapacity, 6u);
}

TEST(RegistryReaderScripted, EmptyValueIsQueriedWithSizeZeroAndABuffer) {
  EXPECT_EQ(ReadScripted({ERROR_SUCCESS, {ERROR_SUCCESS, REG_MULTI_SZ, 0, {}}, {ERROR_SUCCESS, REG_MULTI_SZ, 0, {}}}),
            ".");
  // Needed beside the capacity check, since 0 is also the value that ReadScripted resets the
  // capacity to.
  EXPECT_TRUE(g_dataQueryHadBuffer);
  EXPECT_EQ(g_dataQueryCapacity, 0u);

  // A size query that fails without writing the size leaves it at 0 as well.
  const QueryReply sizeUnwritten = {ERROR_FILE_NOT_FOUND, REG_NONE, 0, {}, true};
  // With the size output never written, a capacity of 0 can come only from the reader's own
  // initial value.
  EXPECT_EQ(ReadScripted({ERROR_SUCCESS, sizeUnwritten, {ERROR_SUCCESS, REG_MULTI_SZ, 0, {}}}), ".");
  EXPECT_EQ(g_dataQueryCapacity, 0u);
}

}  // namespace
