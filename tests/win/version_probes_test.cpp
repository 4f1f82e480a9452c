// The version probes with the Win32 calls replaced: GetVersionExA answers from named
// records or fails, and the library lookup of GetProductInfo is scripted.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "osid/win32/version_probes.h"

namespace {

// Builds a record from zeroes, so the fields it doesn't set, such as the service pack numbers and
// wReserved, stay 0. The size field is filled in too, but ScriptedGetVersionExA skips it when
// copying and leaves the caller's value in place.
OSVERSIONINFOEXA VersionRecord(DWORD platform, DWORD major, DWORD minor, DWORD build, const char* csd,
                               WORD suiteMask = 0, BYTE productType = 0) {
  OSVERSIONINFOEXA record = {};
  record.dwOSVersionInfoSize = sizeof(record);
  record.dwMajorVersion = major;
  record.dwMinorVersion = minor;
  record.dwBuildNumber = build;
  record.dwPlatformId = platform;
  // Copying at most 127 characters into the zeroed 128-byte array keeps the last byte 0, so a text
  // of any length ends up terminated. Records that need an unterminated text go through
  // WithFullCsd instead.
  std::strncpy(record.szCSDVersion, csd, sizeof(record.szCSDVersion) - 1);
  record.wSuiteMask = suiteMask;
  record.wProductType = productType;
  return record;
}

// Shorthand for cases where the version and product type decide the result; the build is fixed at
// 1000 and the text is empty. The major and minor are decimal, so NT 3.51 is Nt(3, 51, ...).
OSVERSIONINFOEXA Nt(DWORD major, DWORD minor, BYTE productType, WORD suiteMask = 0x100) {
  return VersionRecord(VER_PLATFORM_WIN32_NT, major, minor, 1000, "", suiteMask, productType);
}
// Major 4 with suite mask and product type left 0, because a 9x system is asked for the short
// record, which has neither field.
OSVERSIONINFOEXA Win9x(DWORD minor) { return VersionRecord(VER_PLATFORM_WIN32_WINDOWS, 4, minor, 1000, ""); }

const OSVERSIONINFOEXA kWindows7 =
    VersionRecord(VER_PLATFORM_WIN32_NT, 6, 1, 7601, "Service Pack 1", 0x100, VER_NT_WORKSTATION);
// Differs from kWindows7 in the product type alone, 3 against 1. A case that answers one query
// with each of the two therefore shows which record the product type was read from.
const OSVERSIONINFOEXA kServer2008R2 =
    VersionRecord(VER_PLATFORM_WIN32_NT, 6, 1, 7601, "Service Pack 1", 0x100, VER_NT_SERVER);
const OSVERSIONINFOEXA kWindows81 = VersionRecord(VER_PLATFORM_WIN32_NT, 6, 3, 9600, "", 0x100, VER_NT_WORKSTATION);
const OSVERSIONINFOEXA kWindows10 = VersionRecord(VER_PLATFORM_WIN32_NT, 10, 0, 19045, "", 0x100, VER_NT_WORKSTATION);
const OSVERSIONINFOEXA kServer2003DomainController =
    VersionRecord(VER_PLATFORM_WIN32_NT, 5, 2, 3790, "Service Pack 2", 0x100, VER_NT_DOMAIN_CONTROLLER);
// Same 5.2 version as the domain controller above, so the product type is all that separates the
// expected generation codes, 60 here and 65 there.
const OSVERSIONINFOEXA kWindowsXpX64 =
    VersionRecord(VER_PLATFORM_WIN32_NT, 5, 2, 3790, "Service Pack 2", 0x100, VER_NT_WORKSTATION);
// 0x8000 sets the top bit of the 16-bit mask. Passing it through a signed 16-bit type on the way
// to a wider field would turn it into 0xFFFF8000, which the SuiteMaskHighBitKept case would catch.
const OSVERSIONINFOEXA kHomeServer =
    VersionRecord(VER_PLATFORM_WIN32_NT, 5, 2, 3790, "Service Pack 2", 0x8000, VER_NT_SERVER);
// Enterprise, terminal and single-user suites together.
const OSVERSIONINFOEXA kServer2003Enterprise =
    VersionRecord(VER_PLATFORM_WIN32_NT, 5, 2, 3790, "", 0x0112, VER_NT_SERVER);
// The build's high word holds 4.10; its low 12 bits are 2222.
const OSVERSIONINFOEXA kWindows98Se = VersionRecord(VER_PLATFORM_WIN32_WINDOWS, 4, 10, 0x040A08AE, " A ");
// Neither 9x nor NT, above NT's platform id.
const OSVERSIONINFOEXA kWindowsCe = VersionRecord(3 /* VER_PLATFORM_WIN32_CE */, 5, 0, 1400, "CE", 0x100, 1);

// szCSDVersion filled to its last byte, no terminator, and every byte after it nonzero.
OSVERSIONINFOEXA WithFullCsd(OSVERSIONINFOEXA record) {
  // The letters cycle so that a shifted or cut copy differs from the expected text, which a run of
  // one letter could hide. Index 127, the last, gives 127 % 26 = 23, an 'X'.
  for (std::size_t i = 0; i < sizeof(record.szCSDVersion); ++i) record.szCSDVersion[i] = static_cast<CHAR>('A' + i % 26);
  // Both bytes of 0x0101 and of 0x0202 are nonzero. These fields directly follow szCSDVersion, so
  // reading the text past its end picks up extra characters instead of meeting a zero by luck.
  record.wServicePackMajor = 0x0101;
  record.wServicePackMinor = 0x0202;
  record.wReserved = 0x7F;
  return record;
}
// Copies a record defined above it. Objects in one source file are initialized in order of
// definition, so this line and the next two must stay below the records they use.
const OSVERSIONINFOEXA kFullCsdNt = WithFullCsd(kServer2003Enterprise);
const OSVERSIONINFOEXA kFullCsd9x = WithFullCsd(kWindows98Se);
// The length is passed explicitly because the array has no terminator; building the string from
// the pointer alone would read beyond the array. The result is 128 characters long.
const std::string kFullCsdText(kFullCsdNt.szCSDVersion, sizeof(kFullCsdNt.szCSDVersion));

// --- GetVersionExA, scripted per call ----------------------------------------------------

enum class Reply {
  Answer,            // fills the caller's record, returns TRUE
  Fail,              // writes nothing, returns FALSE
  FailAfterWriting,  // fills the record and still returns FALSE
};
// The defaults describe a failing call with no record, which is also what a call past the end of
// the script receives.
struct Step {
  Reply How = Reply::Fail;
  const OSVERSIONINFOEXA* Record = nullptr;
};
using VersionScript = std::array<Step, 2>;  // calls past the script fail

// The double is a plain function pointer and can't carry state, so its script and its log live in
// globals. ScriptedVersionCalls resets all three before each use.
VersionScript g_script;
std::vector<DWORD> g_sizesSeen;
// Sticky: one nonzero byte in any call clears it, and it stays false until the next
// ScriptedVersionCalls. A single check after the probe therefore covers both queries.
bool g_recordsArrivedZeroFilled = true;

// Stands in for GetVersionExA. The number of sizes logged so far is the index of the current call,
// so the log doubles as the script position and must be read before this call's size is pushed.
BOOL WINAPI ScriptedGetVersionExA(LPOSVERSIONINFOA info) {
  const std::size_t call = g_sizesSeen.size();
  const DWORD size = info->dwOSVersionInfoSize;
  g_sizesSeen.push_back(size);
  // The size is logged before this check, so a wrong one still shows up in the test's comparison.
  // Returning here also keeps an unexpected size from steering the byte loop and the copy below.
  if (size != sizeof(OSVERSIONINFOA) && size != sizeof(OSVERSIONINFOEXA)) return FALSE;

  auto* bytes = reinterpret_cast<unsigned char*>(info);
  // Starts after the first DWORD, the size field, which the caller has to set. This has to run
  // before the copy, which overwrites the bytes being checked.
  for (std::size_t i = sizeof(DWORD); i < size; ++i) {
    if (bytes[i] != 0) g_recordsArrivedZeroFilled = false;
  }
  const Step step = call < g_script.size() ? g_script[call] : Step{};
  if (step.How != Reply::Fail && step.Record != nullptr) {
    // Copies just as many bytes as the caller declared. With size 148 that is 144 bytes after the
    // size field, ending with szCSDVersion; with 156 the service pack, suite and product fields
    // follow. The short structure is a prefix of the long one, so one kind of record serves both
    // queries.
    std::memcpy(bytes + sizeof(DWORD), reinterpret_cast<const unsigned char*>(step.Record) + sizeof(DWORD),
                size - sizeof(DWORD));
  }
  return step.How == Reply::Answer ? TRUE : FALSE;
}

// Installs a script and clears the log, so every scripted probe has to start here or it would
// continue at the previous call index. Only GetVersionExA is replaced; the other entries stay as
// SystemVersionCalls returned them. The script is copied, but the records it points to are not and
// must outlive the probe.
VersionCalls ScriptedVersionCalls(const VersionScript& script) {
  g_script = script;
  g_sizesSeen.clear();
  g_recordsArrivedZeroFilled = true;
  VersionCalls calls = SystemVersionCalls();
  calls.GetVersionExA = ScriptedGetVersionExA;
  return calls;
}

// Keeps the address of its argument, so the record must be a named object or part of the test
// parameter. A temporary would be gone by the time the scripted call copies from it.
constexpr Step Answer(const OSVERSIONINFOEXA& record) { return {Reply::Answer, &record}; }
constexpr Step kFail = {Reply::Fail, nullptr};

// The sizes of the two structures: five DWORDs and 128 characters make 148, and three WORDs and
// two BYTEs more make 156. Literal numbers check the layout as well as which structure was passed.
const std::vector<DWORD> kOneQuery = {148};
const std::vector<DWORD> kBothQueries = {148, 156};

// --- GatherOsFacts -----------------------------------------------------------------------

struct FactsCase {
  const char* Name;
  VersionScript Script;
  OsFacts Expected;
  std::vector<DWORD> Sizes;
};

// GoogleTest finds this by argument-dependent lookup when it describes a parameter; without it, a
// failing row would be shown as raw bytes.
void PrintTo(const FactsCase& c, std::ostream* out) { *out << c.Name; }

class VersionProbesGatherOsFacts : public testing::TestWithParam<FactsCase> {};

// The single query's record ends with szCSDVersion, and what follows it on the stack is
// not the test's to set; painting the stack first makes a read past the record show.
__attribute__((noinline)) void PaintStack() {
  // volatile keeps the compiler from dropping stores that nothing reads, and noinline gives the
  // array a frame of its own, which is released on return and can be reused by the next call.
  volatile unsigned char area[16384];
  for (volatile unsigned char& byte : area) byte = 0x5A;
}

TEST_P(VersionProbesGatherOsFacts, TakesEachFieldFromTheRightRecord) {
  const FactsCase& c = GetParam();
  const VersionCalls calls = ScriptedVersionCalls(c.Script);
  // Stays directly before the probe, since any call in between could overwrite the painted stack.
  PaintStack();
  const OsFacts facts = GatherOsFacts(calls);
  EXPECT_EQ(facts.MajorVersion, c.Expected.MajorVersion);
  EXPECT_EQ(facts.MinorVersion, c.Expected.MinorVersion);
  EXPECT_EQ(facts.BuildNumber, c.Expected.BuildNumber);
  EXPECT_EQ(facts.PlatformId, c.Expected.PlatformId);
  EXPECT_EQ(facts.CsdText, c.Expected.CsdText);
  EXPECT_EQ(facts.SuiteMask, c.Expected.SuiteMask);
  EXPECT_EQ(facts.ProductType, c.Expected.ProductType);
  EXPECT_EQ(facts.HasExtendedInfo, c.Expected.HasExtendedInfo);
  EXPECT_EQ(facts.FirstQueryMajorVersion, c.Expected.FirstQueryMajorVersion);
  // Comparing the whole log checks the number of queries, their order and their sizes at once.
  EXPECT_EQ(g_sizesSeen, c.Sizes);
  EXPECT_TRUE(g_recordsArrivedZeroFilled);
}

// Rows that answer the second step but expect kOneQuery prove that the extended query isn't made:
// a failed first query leaves platform 0, and platform 3 shows that the condition is not "NT or
// above". In ExtendedQueryFails the version fields drop to 0 while FirstQueryMajorVersion stays 6,
// so the facts come from the second record once it is asked for. The 9x build 0x040A08AE is
// expected undivided, as 1034 * 65536 + 2222 = 67766446.
INSTANTIATE_TEST_SUITE_P(
    Records, VersionProbesGatherOsFacts,
    testing::Values(
        FactsCase{"Windows7",
                  {Answer(kWindows7), Answer(kWindows7)},
                  {.MajorVersion = 6, .MinorVersion = 1, .BuildNumber = 7601, .PlatformId = 2,
                   .CsdText = "Service Pack 1", .SuiteMask = 0x100, .ProductType = 1, .HasExtendedInfo = true,
                   .FirstQueryMajorVersion = 6},
                  kBothQueries},
        FactsCase{"Windows98SeSingleQueryBuildWhole",
                  {Answer(kWindows98Se), Answer(kWindows98Se)},
                  {.MajorVersion = 4, .MinorVersion = 10, .BuildNumber = 67766446, .PlatformId = 1,
                   .CsdText = " A ", .FirstQueryMajorVersion = 4},
                  kOneQuery},
        FactsCase{"FirstQueryFails", {kFail, Answer(kWindows7)}, {}, kOneQuery},
        FactsCase{"WindowsCeSingleQuery",
                  {Answer(kWindowsCe), Answer(kWindowsCe)},
                  {.MajorVersion = 5, .MinorVersion = 0, .BuildNumber = 1400, .PlatformId = 3, .CsdText = "CE",
                   .FirstQueryMajorVersion = 5},
                  kOneQuery},
        // The queries' results are not examined: what a failing call wrote still counts.
        FactsCase{"FirstQueryFailsAfterWriting",
                  {Step{Reply::FailAfterWriting, &kWindows98Se}, Answer(kWindows7)},
                  {.MajorVersion = 4, .MinorVersion = 10, .BuildNumber = 67766446, .PlatformId = 1,
                   .CsdText = " A ", .FirstQueryMajorVersion = 4},
                  kOneQuery},
        FactsCase{"ExtendedQueryFailsAfterWriting",
                  {Answer(kWindows7), Step{Reply::FailAfterWriting, &kServer2008R2}},
                  {.MajorVersion = 6, .MinorVersion = 1, .BuildNumber = 7601, .PlatformId = 2,
                   .CsdText = "Service Pack 1", .SuiteMask = 0x100, .ProductType = 3, .HasExtendedInfo = true,
                   .FirstQueryMajorVersion = 6},
                  kBothQueries},
        FactsCase{"ExtendedQueryFails",
                  {Answer(kWindows7), kFail},
                  {.CsdText = "", .HasExtendedInfo = true, .FirstQueryMajorVersion = 6},
                  kBothQueries},
        FactsCase{"SuiteMaskHighBitKept",
                  {Answer(kHomeServer), Answer(kHomeServer)},
                  {.MajorVersion = 5, .MinorVersion = 2, .BuildNumber = 3790, .PlatformId = 2,
                   .CsdText = "Service Pack 2", .SuiteMask = 0x8000, .ProductType = 3, .HasExtendedInfo = true,
                   .FirstQueryMajorVersion = 5},
                  kBothQueries},
        FactsCase{"SuiteMaskKeptWhole",
                  {Answer(kServer2003Enterprise), Answer(kServer2003Enterprise)},
                  {.MajorVersion = 5, .MinorVersion = 2, .BuildNumber = 3790, .PlatformId = 2, .CsdText = "",
                   .SuiteMask = 0x0112, .ProductType = 3, .HasExtendedInfo = true, .FirstQueryMajorVersion = 5},
                  kBothQueries},
        FactsCase{"CsdTextEndsAtItsLastByteExtended",
                  {Answer(kFullCsdNt), Answer(kFullCsdNt)},
                  {.MajorVersion = 5, .MinorVersion = 2, .BuildNumber = 3790, .PlatformId = 2,
                   .CsdText = kFullCsdText, .SuiteMask = 0x0112, .ProductType = 3, .HasExtendedInfo = true,
                   .FirstQueryMajorVersion = 5},
                  kBothQueries},
        FactsCase{"CsdTextEndsAtItsLastByteSingleQuery",
                  {Answer(kFullCsd9x), Answer(kFullCsd9x)},
                  {.MajorVersion = 4, .MinorVersion = 10, .BuildNumber = 67766446, .PlatformId = 1,
                   .CsdText = kFullCsdText, .FirstQueryMajorVersion = 4},
                  kOneQuery}),
    [](const testing::TestParamInfo<FactsCase>& row) { return std::string(row.param.Name); });

// --- OsGenerationCode --------------------------------------------------------------------

struct GenerationCase {
  std::string Name;
  OSVERSIONINFOEXA First;
  Reply ExtendedReply;
  OSVERSIONINFOEXA Extended;
  std::int32_t Code;
};

void PrintTo(const GenerationCase& c, std::ostream* out) { *out << c.Name; }

class VersionProbesGenerationCode : public testing::TestWithParam<GenerationCase> {};

TEST_P(VersionProbesGenerationCode, ClassifiesByFirstRecordAndWorkstationFlag) {
  const GenerationCase& c = GetParam();
  const VersionCalls calls = ScriptedVersionCalls({Answer(c.First), Step{c.ExtendedReply, &c.Extended}});
  EXPECT_EQ(OsGenerationCode(calls), c.Code);
  // The extended query is expected exactly when the first record's platform is NT, even for
  // versions such as 5.0 whose code doesn't depend on its answer.
  EXPECT_EQ(g_sizesSeen, c.First.dwPlatformId == VER_PLATFORM_WIN32_NT ? kBothQueries : kOneQuery);
  EXPECT_TRUE(g_recordsArrivedZeroFilled);
}

constexpr BYTE kWs = VER_NT_WORKSTATION;
constexpr BYTE kSrv = VER_NT_SERVER;

// From 5.2 up, a named version has two codes five apart, the lower for a workstation: 6.1 gives 80
// or 85. A failed extended query counts as not workstation, so a Windows 7 record then gives 85.
// Versions without a code of their own give 200.
INSTANTIATE_TEST_SUITE_P(
    Records, VersionProbesGenerationCode,
    testing::Values(
        GenerationCase{"Windows7Workstation", kWindows7, Reply::Answer, kWindows7, 80},
        GenerationCase{"Windows7ProductType3", kServer2008R2, Reply::Answer, kServer2008R2, 85},
        GenerationCase{"Windows81", kWindows81, Reply::Answer, kWindows81, 200},
        GenerationCase{"Windows10", kWindows10, Reply::Answer, kWindows10, 200},
        GenerationCase{"Server2003DomainController", kServer2003DomainController, Reply::Answer,
                       kServer2003DomainController, 65},
        GenerationCase{"WindowsXpX64", kWindowsXpX64, Reply::Answer, kWindowsXpX64, 60},
        GenerationCase{"Windows98Se", kWindows98Se, Reply::Answer, kWindows98Se, 30},
        // W needs a successful query, whatever the record holds.
        GenerationCase{"ExtendedQueryFailsAfterWriting", kWindows7, Reply::FailAfterWriting, kWindows7, 85},
        GenerationCase{"ExtendedQueryFails", kWindows7, Reply::Fail, kWindows7, 85},
        // The version comes from the first record, only W from the second.
        GenerationCase{"VersionFromFirstRecord", kWindows7, Reply::Answer, kWindows81, 80},
        GenerationCase{"UnnamedFirstRecordNamedSecond", kWindows81, Reply::Answer, kWindows7, 200},
        GenerationCase{"ServerFirstRecordWorkstationSecond", kServer2008R2, Reply::Answer, Nt(6, 2, kWs), 80},
        GenerationCase{"Nt50FirstRecord", Nt(5, 0, kWs), Reply::Answer, Nt(6, 1, kSrv), 50},
        GenerationCase{"Nt52FirstRecordExtendedFailsAfterWriting", kWindowsXpX64, Reply::FailAfterWriting,
                       kWindowsXpX64, 65},
        GenerationCase{"Windows8ExtendedFails", Nt(6, 2, kWs), Reply::Fail, Nt(6, 2, kWs), 95},
        GenerationCase{"Win95", Win9x(0), Reply::Answer, Win9x(0), 10},
        GenerationCase{"WinMe", Win9x(90), Reply::Answer, Win9x(90), 40},
        GenerationCase{"Win9xOtherMinor", Win9x(20), Reply::Answer, Win9x(20), 200},
        GenerationCase{"Nt351", Nt(3, 51, kWs), Reply::Answer, Nt(3, 51, kWs), 5},
        GenerationCase{"Nt4Server", Nt(4, 0, kSrv), Reply::Answer, Nt(4, 0, kSrv), 20},
        GenerationCase{"Windows2000Server", Nt(5, 0, kSrv), Reply::Answer, Nt(5, 0, kSrv), 50},
        GenerationCase{"WindowsXpServerType", Nt(5, 1, kSrv), Reply::Answer, Nt(5, 1, kSrv), 60},
        GenerationCase{"Nt53", Nt(5, 3, kWs), Reply::Answer, Nt(5, 3, kWs), 200},
        GenerationCase{"Vista", Nt(6, 0, kWs), Reply::Answer, Nt(6, 0, kWs), 70},
        GenerationCase{"Server2008", Nt(6, 0, kSrv), Reply::Answer, Nt(6, 0, kSrv), 75},
        GenerationCase{"Windows8", Nt(6, 2, kWs), Reply::Answer, Nt(6, 2, kWs), 90},
        GenerationCase{"Server2012", Nt(6, 2, kSrv), Reply::Answer, Nt(6, 2, kSrv), 95},
        GenerationCase{"Nt7", Nt(7, 0, kWs), Reply::Answer, Nt(7, 0, kWs), 200},
        GenerationCase{"Win32s", VersionRecord(VER_PLATFORM_WIN32s, 3, 10, 0, ""), Reply::Answer,
                       VersionRecord(VER_PLATFORM_WIN32s, 3, 10, 0, ""), 200}),
    [](const testing::TestParamInfo<GenerationCase>& row) { return row.param.Name; });

// Each threshold with the values at, around and between them; both queries answer with the
// same record, so W is the record's product type.
struct Threshold {
  DWORD Platform, Major, Minor;
  BYTE ProductType;
  std::int32_t Code;
};

constexpr BYTE kDc = VER_NT_DOMAIN_CONTROLLER;

// Unnamed versions reuse minors that are named elsewhere, such as 2.1 and 7.2 on NT, so a lookup
// by minor that forgot the major would fail. No two rows may share platform, version and product
// type, because those four values form the test name.
constexpr Threshold kThresholds[] = {
    // The 9x family names only minors 0, 10 and 90, whatever the major.
    {1, 4, 0, 0, 10}, {1, 4, 1, 0, 200}, {1, 4, 9, 0, 200}, {1, 4, 10, 0, 30}, {1, 4, 11, 0, 200},
    {1, 4, 50, 0, 200}, {1, 4, 89, 0, 200}, {1, 4, 90, 0, 40}, {1, 4, 91, 0, 200}, {1, 4, 255, 0, 200},
    {1, 3, 10, 0, 30},
    // NT 3 and 4 whatever the minor and W.
    {2, 2, 0, kWs, 200}, {2, 2, 0, kSrv, 200}, {2, 2, 1, kWs, 200}, {2, 2, 2, kSrv, 200}, {2, 3, 0, kSrv, 5}, {2, 3, 51, kWs, 5}, {2, 4, 0, kWs, 20},
    {2, 4, 90, kSrv, 20},
    // NT 5 and 6 by minor; W only for 5.2 and up, and only product type 1.
    {2, 5, 0, kWs, 50}, {2, 5, 0, kSrv, 50}, {2, 5, 1, kWs, 60}, {2, 5, 1, kSrv, 60},
    {2, 5, 2, kWs, 60}, {2, 5, 2, kSrv, 65}, {2, 5, 2, 0, 65}, {2, 5, 3, kWs, 200}, {2, 5, 3, kSrv, 200},
    {2, 6, 0, kWs, 70}, {2, 6, 0, kSrv, 75}, {2, 6, 0, 0, 75}, {2, 6, 1, kWs, 80}, {2, 6, 1, kSrv, 85},
    {2, 6, 1, kDc, 85}, {2, 6, 2, kWs, 90}, {2, 6, 2, kSrv, 95}, {2, 6, 3, kWs, 200}, {2, 6, 3, kSrv, 200},
    {2, 7, 0, kWs, 200}, {2, 7, 0, kSrv, 200}, {2, 7, 1, kWs, 200}, {2, 7, 2, kSrv, 200},
    // Neither 9x nor NT: versions that either family would name.
    {0, 6, 1, kWs, 200}, {0, 4, 10, 0, 200}, {3, 6, 1, kWs, 200}, {3, 4, 0, 0, 200},
};

// Turns the table into cases for the same parameterized test, which therefore also checks the
// query sizes and the zero-filled records for every row.
std::vector<GenerationCase> ThresholdCases() {
  std::vector<GenerationCase> cases;
  for (const Threshold& t : kThresholds) {
    // Build, text and suite mask are the same for all rows, so a difference in the code can come
    // only from the platform, the version or the product type.
    const OSVERSIONINFOEXA record = VersionRecord(t.Platform, t.Major, t.Minor, 1000, "", 0x100, t.ProductType);
    // A row such as {2, 6, 1, kWs, 80} becomes Platform2_6_1_Type1. std::to_string promotes the
    // BYTE to int, so the product type appears as a digit and not as a raw character.
    cases.push_back({"Platform" + std::to_string(t.Platform) + "_" + std::to_string(t.Major) + "_" +
                         std::to_string(t.Minor) + "_Type" + std::to_string(t.ProductType),
                     record, Reply::Answer, record, t.Code});
  }
  return cases;
}

// A second instantiation of the same suite; its prefix has to differ from "Records" above.
INSTANTIATE_TEST_SUITE_P(Thresholds, VersionProbesGenerationCode, testing::ValuesIn(ThresholdCases()),
                         [](const testing::TestParamInfo<GenerationCase>& row) { return row.param.Name; });

// Unlike GatherOsFacts, this probe does look at the first query's result. The failing call leaves
// a complete 6.1 NT record behind, which would lead to a second query and a code of 80 if it were
// used.
TEST(VersionProbesGenerationCodeFailure, FirstQueryFailingGives200) {
  // The record the failed call wrote must not count either.
  const VersionCalls calls = ScriptedVersionCalls({Step{Reply::FailAfterWriting, &kWindows7}, Answer(kWindows7)});
  EXPECT_EQ(OsGenerationCode(calls), 200);
  EXPECT_EQ(g_sizesSeen, kOneQuery);
}

// --- IsNative64Bit -----------------------------------------------------------------------

WORD g_architecture = 0;
bool g_systemInfoArrivedZeroFilled = true;

// Checks from byte 0, since SYSTEM_INFO has no size field for the caller to fill in, and does so
// before writing. Only the architecture is set; the rest stays as the caller passed it.
void WINAPI ScriptedGetNativeSystemInfo(LPSYSTEM_INFO info) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(info);
  for (std::size_t i = 0; i < sizeof(SYSTEM_INFO); ++i) {
    if (bytes[i] != 0) g_systemInfoArrivedZeroFilled = false;
  }
  info->wProcessorArchitecture = g_architecture;
}

TEST(VersionProbesNative64Bit, OnlyIntelArchitectureCountsAs32Bit) {
  VersionCalls calls = SystemVersionCalls();
  calls.GetNativeSystemInfo = ScriptedGetNativeSystemInfo;
  // PROCESSOR_ARCHITECTURE_INTEL is 0, the same value a zero-filled structure holds, so the two
  // nonzero rows are the ones that show the function's answer being read.
  const struct {
    WORD Architecture;
    int Expected;
  } cases[] = {{PROCESSOR_ARCHITECTURE_INTEL, 0}, {PROCESSOR_ARCHITECTURE_AMD64, 1}, {12 /* ARM64 */, 1}};
  for (const auto& c : cases) {
    g_architecture = c.Architecture;
    // The flag is sticky like the one for version records, so it is set again for each row;
    // otherwise one failure would be reported for the rows after it too.
    g_systemInfoArrivedZeroFilled = true;
    EXPECT_EQ(IsNative64Bit(calls), c.Expected) << "architecture " << c.Architecture;
    EXPECT_TRUE(g_systemInfoArrivedZeroFilled);
  }
}

// --- QueryEditionCode --------------------------------------------------------------------

const HMODULE kFakeKernel = reinterpret_cast<HMODULE>(static_cast<std::uintptr_t>(0x7E570000));

// The defaults describe the path where everything succeeds, so a test names just the step it wants
// to go wrong, as in {.LibraryLoads = false}.
struct EditionScript {
  bool LibraryLoads = true;
  bool FunctionFound = true;
  bool Writes = true;
  DWORD Edition = 0;
};

EditionScript g_edition;
std::vector<std::string> g_librariesLoaded;
std::vector<std::string> g_functionsLookedUp;
std::vector<HMODULE> g_librariesFreed;
std::vector<std::array<DWORD, 5>> g_productInfoCalls;  // four versions and the variable's value before

BOOL WINAPI ScriptedGetProductInfo(DWORD major, DWORD minor, DWORD spMajor, DWORD spMinor, PDWORD edition) {
  // Logs the variable before it is written, as the fifth element. That is how the test sees that
  // the probe set it to 0 beforehand.
  g_productInfoCalls.push_back({major, minor, spMajor, spMinor, *edition});
  // Leaves the variable untouched and reports failure, so whatever the probe put there is what it
  // reads back.
  if (!g_edition.Writes) return FALSE;
  *edition = g_edition.Edition;
  return TRUE;
}

HMODULE WINAPI ScriptedLoadLibraryA(LPCSTR name) {
  g_librariesLoaded.emplace_back(name);
  return g_edition.LibraryLoads ? kFakeKernel : nullptr;
}

FARPROC WINAPI ScriptedGetProcAddress(HMODULE module, LPCSTR name) {
  g_functionsLookedUp.emplace_back(name);
  // A handle other than the one ScriptedLoadLibraryA gave out finds nothing, so a probe that
  // passed the wrong module would end in FunctionUnavailable.
  if (module != kFakeKernel || !g_edition.FunctionFound) return nullptr;
  // GCC's warning about casts between unlike function types accepts void (*)() as an intermediate.
  // The caller has to convert the pointer back to GetProductInfo's real signature before calling
  // it.
  return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(ScriptedGetProductInfo));
}

BOOL WINAPI ScriptedFreeLibrary(HMODULE module) {
  // Logging the handle, not just a count, lets one comparison with kFreedOnce catch a missing
  // release, a double one and a wrong handle.
  g_librariesFreed.push_back(module);
  return TRUE;
}

// Runs the probe against one script. All logs are cleared first because the table test calls this
// several times within one test, and entries from an earlier row would break its exact
// comparisons.
EditionQuery QueryEdition(const EditionScript& script) {
  g_edition = script;
  g_librariesLoaded.clear();
  g_functionsLookedUp.clear();
  g_librariesFreed.clear();
  g_productInfoCalls.clear();
  // A system reporting 6.1: the edition is still asked about 6.0.
  VersionCalls calls = ScriptedVersionCalls({Answer(kWindows7), Answer(kWindows7)});
  calls.LoadLibraryA = ScriptedLoadLibraryA;
  calls.GetProcAddress = ScriptedGetProcAddress;
  calls.FreeLibrary = ScriptedFreeLibrary;
  return QueryEditionCode(calls);
}

const std::vector<std::string> kKernel32 = {"KERNEL32.DLL"};
const std::vector<std::string> kGetProductInfo = {"GetProductInfo"};
// Asked once, about 6.0 with no service pack, with the variable holding 0.
const std::vector<std::array<DWORD, 5>> kAskedAboutVistaOnce = {{6, 0, 0, 0, 0}};
const std::vector<HMODULE> kFreedOnce = {kFakeKernel};

// A failed load returns null, so there is nothing to look up and no handle to release; both logs
// must stay empty.
TEST(VersionProbesEditionCode, LibraryUnavailableReleasesNothing) {
  const EditionQuery query = QueryEdition({.LibraryLoads = false});
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::LibraryUnavailable);
  EXPECT_EQ(g_librariesLoaded, kKernel32);
  EXPECT_TRUE(g_functionsLookedUp.empty());
  EXPECT_TRUE(g_librariesFreed.empty());
}

// The early exit after a failed lookup still owns the loaded library and has to release it, or
// each query would leave a reference behind.
TEST(VersionProbesEditionCode, FunctionUnavailableFreesTheLibraryOnce) {
  const EditionQuery query = QueryEdition({.FunctionFound = false});
  EXPECT_EQ(query.Outcome, EditionQueryOutcome::FunctionUnavailable);
  EXPECT_EQ(g_functionsLookedUp, kGetProductInfo);
  EXPECT_TRUE(g_productInfoCalls.empty());
  EXPECT_EQ(g_librariesFreed, kFreedOnce);
}

// The call's BOOL result doesn't affect the outcome: when it returns FALSE without writing, the
// query still reports EditionCode, with the 0 the variable started with. The DWORD is taken over
// as a signed 32-bit value, so 0xFFFFFFFF becomes -1.
TEST(VersionProbesEditionCode, CodeIsWhatTheVariableHoldsAfterTheCall) {
  const struct {
    const char* Name;
    EditionScript Script;
    std::int32_t Code;
  } cases[] = {
      {"writes nothing", {.Writes = false}, 0},
      {"writes 0xFFFFFFFF", {.Edition = 0xFFFFFFFF}, -1},
      {"writes Ultimate", {.Edition = 1}, 1},
  };
  for (const auto& c : cases) {
    // Adds the row's name to any failure in this pass, since the expectations below are shared by
    // all rows.
    SCOPED_TRACE(c.Name);
    const EditionQuery query = QueryEdition(c.Script);
    EXPECT_EQ(query.Outcome, EditionQueryOutcome::EditionCode);
    EXPECT_EQ(query.EditionCode, c.Code);
    EXPECT_EQ(g_librariesLoaded, kKernel32);
    EXPECT_EQ(g_functionsLookedUp, kGetProductInfo);
    EXPECT_EQ(g_productInfoCalls, kAskedAboutVistaOnce);
    EXPECT_EQ(g_librariesFreed, kFreedOnce);
  }
}

}  // namespace
