#include <gtest/gtest.h>

#include "fake_system.h"
#include "osid/capabilities.h"
#include "osid/version_line.h"

namespace {

using Log = std::vector<std::string>;

std::string LineOf(const FakeSystem& system) {
  Install(system);
  return IdentifyOs(FakeProbes());
}

FakeSystem WithFacts(const OsFacts& facts, std::int32_t generationCode = 200) {
  FakeSystem system;
  system.Facts = facts;
  system.GenerationCode = generationCode;
  return system;
}

OsFacts WithoutExtendedInfo(OsFacts facts) {
  facts.HasExtendedInfo = false;
  return facts;
}

FakeSystem WithMetrics(FakeSystem system, int mediaCenter, int tabletPc) {
  system.Metrics[kSmMediaCenter] = mediaCenter;
  system.Metrics[kSmTabletPc] = tabletPc;
  return system;
}

}  // namespace

TEST(OsVersionLine, ComposesTheKnownSystems) {
  struct Case {
    FakeSystem System;
    const char* Line;
  };
  const Case cases[] = {
      {Windows7UltimateX64(), "Windows 7 Ultimate Edition x64 6.1.7601 Service Pack 1"},
      {WindowsXpProX64(), "Windows XP Professional x64 5.2.3790 Service Pack 2"},
      {Server2003Enterprise(), "Windows Server 2003 Enterprise Edition x64 5.2.3790 "},
      {Windows8Edition48(), "Windows 8/8.1 Unknown Edition (48) x64 6.2.9200 "},
      {Windows98Se(), "Windows 98 Second Edition 4.10.67766446 A"},
  };
  for (const Case& c : cases) EXPECT_EQ(LineOf(c.System), c.Line);
}

TEST(OsVersionLine, AsksTheProbesOnlyWhereTheBranchNeedsThem) {
  FakeRecord& record = Install(Windows7UltimateX64());
  IdentifyOs(FakeProbes());
  EXPECT_EQ(record.Asked, (Log{"facts", "generation", "edition", "native64"}));

  FakeRecord& server = Install(Server2003Enterprise());
  IdentifyOs(FakeProbes());
  EXPECT_EQ(server.Asked, (Log{"facts", "caption", "native64"}));

  FakeRecord& xp = Install(WithFacts(NtFacts(5, 1, 2600, "", 1)));
  IdentifyOs(FakeProbes());
  EXPECT_EQ(xp.Asked, (Log{"facts", "metric 87", "native64"}));

  FakeRecord& nt4 = Install(WithFacts(NtFacts(4, 0, 1381, "Service Pack 6", 1)));
  IdentifyOs(FakeProbes());
  EXPECT_EQ(nt4.Asked, (Log{"facts", "native64"}));

  FakeRecord& me = Install(WithFacts(Win9xFacts(90, 3000, "")));
  IdentifyOs(FakeProbes());
  EXPECT_EQ(me.Asked, (Log{"facts", "native64"}));
}

TEST(OsVersionLine, Windows9xUpdatesUseTheLow12BitsAndEndTheLineEarly) {
  struct Case {
    int Minor;
    std::int32_t Build;
    const char* Line;
  };
  const Case cases[] = {
      {0, 1111, "Windows 95 OSR 2 4.0.1111 B"},
      {0, 1212, "Windows 95 OSR 2.1 4.0.1212 B"},
      {0, 1213, "Windows 95 OSR 2.1 4.0.1213 B"},
      {0, 1214, "Windows 95 OSR 2.5 4.0.1214 B"},
      {0, 0x10004BE, "Windows 95 OSR 2.5 4.0.16778430 B"},
      {0, 0x1000457, "Windows 95 OSR 2 4.0.16778327 B"},
      {0, 0x1457, "Windows 95 OSR 2 4.0.5207 B"},  // bit 12 is not compared
      {10, 0x17D0, "Windows 98 SP1 4.10.6096 B"},
      {10, 2222, "Windows 98 Second Edition 4.10.2222 B"},
      {10, 2100, "Windows 98 SP1 4.10.2100 B"},
      {10, 2000, "Windows 98 SP1 4.10.2000 B"},
  };
  for (const Case& c : cases) {
    BuildCapabilitiesLine(0x0001);  // an early exit must leave the line as it was
    FakeRecord& record = Install(WithFacts(Win9xFacts(c.Minor, c.Build, "B")));
    record.System.Facts.SuiteMask = 0x0002;
    EXPECT_EQ(IdentifyOs(FakeProbes()), c.Line);
    EXPECT_EQ(TimesAsked("native64"), 0) << c.Line;
    EXPECT_EQ(CapabilitiesLine(), "SMALL BUSINESS") << c.Line;
  }
}

TEST(OsVersionLine, Windows9xWithoutAnUpdateGoesOnToCapabilitiesAndMark) {
  struct Case {
    int Minor;
    std::int32_t Build;
    const char* Line;
  };
  const Case cases[] = {
      {0, 1100, "Windows 95 x64 4.0.1100 "},
      {0, 0x1000000 + 1110, "Windows 95 x64 4.0.16778326 "},
      {10, 1998, "Windows 98 x64 4.10.1998 "},
      {90, 3000, "Windows ME x64 4.90.3000 "},
      {50, 2222, " x64 4.50.2222 "},
      {91, 3000, " x64 4.91.3000 "},
  };
  for (const Case& c : cases) {
    BuildCapabilitiesLine(0x0001);
    EXPECT_EQ(LineOf(WithFacts(Win9xFacts(c.Minor, c.Build, ""))), c.Line);
    EXPECT_EQ(CapabilitiesLine(), "") << c.Line;
  }
}

TEST(OsVersionLine, NamesNtThroughVersion5) {
  struct Case {
    FakeSystem System;
    const char* Line;
  };
  const Case cases[] = {
      {WithFacts(NtFacts(3, 51, 1057, "Service Pack 5", 1)), "Windows NT 3.51 x64 3.51.1057 Service Pack 5"},
      {WithFacts(NtFacts(3, 10, 528, "", 1, 0x200)), "Windows NT 3.10 Home x64 3.10.528 "},
      {WithFacts(NtFacts(4, 0, 1381, "Service Pack 6", 1)), "Windows NT 4.0 Workstation x64 4.0.1381 Service Pack 6"},
      {WithFacts(NtFacts(4, 0, 1381, "", 2, 0x10)), "Windows NT 4.0 Server x64 4.0.1381 "},
      {WithFacts(NtFacts(5, 0, 2195, "Service Pack 4", 3, 0x80)),
       "Windows 2000 DataCenter Server x64 5.0.2195 Service Pack 4"},
      {WithFacts(NtFacts(5, 1, 2600, "Service Pack 3", 1, 0x300)), "Windows XP Home x64 5.1.2600 Service Pack 3"},
      {WithFacts(NtFacts(5, 3, 1, "", 1)), "Windows NT Professional x64 5.3.1 "},
      {WithFacts(NtFacts(2, 0, 1, "", 1)), "Windows NT x64 2.0.1 "},
      // Without the extended record there is no NT 4/5 edition to tell.
      {WithFacts(WithoutExtendedInfo(NtFacts(5, 1, 2600, "", 1))), "Windows XP x64 5.1.2600 "},
  };
  for (const Case& c : cases) EXPECT_EQ(LineOf(c.System), c.Line);
}

TEST(OsVersionLine, VersionFivePointTwoIsXpOnlyWhenTheCaptionSaysSo) {
  FakeSystem home = WindowsXpProX64();
  home.Facts.SuiteMask = 0x200;
  EXPECT_EQ(LineOf(home), "Windows XP Home x64 5.2.3790 Service Pack 2");
  FakeSystem serverCaption = WindowsXpProX64();
  serverCaption.Caption = 0;
  EXPECT_EQ(LineOf(serverCaption), "Windows Server 2003 Professional x64 5.2.3790 Service Pack 2");
  FakeSystem odd = Server2003Enterprise();
  odd.Caption = 2;  // only 1 means XP
  EXPECT_EQ(LineOf(odd), "Windows Server 2003 Enterprise Edition x64 5.2.3790 ");
}

TEST(OsVersionLine, MediaCenterAndTabletPcReplaceTheXpName) {
  const FakeSystem xp = WithFacts(NtFacts(5, 1, 2600, "Service Pack 2", 1));
  EXPECT_EQ(LineOf(WithMetrics(xp, 1, 0)), "Windows XP Media Center 2002 x64 5.1.2600 Service Pack 2");
  EXPECT_EQ(TimesAsked("metric 86"), 1);
  EXPECT_EQ(LineOf(WithMetrics(xp, 1, 1)), "Windows XP Tablet PC x64 5.1.2600 Service Pack 2");
  EXPECT_EQ(LineOf(WithMetrics(xp, 0, 1)), "Windows XP Professional x64 5.1.2600 Service Pack 2");
  EXPECT_EQ(TimesAsked("metric 86"), 0);
  // Media Center on another version is not asked about at all.
  LineOf(WithMetrics(WithFacts(NtFacts(5, 2, 3790, "", 1)), 1, 1));
  EXPECT_EQ(TimesAsked("metric 87"), 0);
}

TEST(OsVersionLine, MediaCenterYearFollowsTheRevision) {
  EXPECT_EQ(MediaCenterYear(""), " 2002");
  EXPECT_EQ(MediaCenterYear("5.1.2600.1200"), " 2002");
  EXPECT_EQ(MediaCenterYear("5.1.2600.1201"), " 2004");
  EXPECT_EQ(MediaCenterYear("5.1.2600.2500"), " 2004");
  EXPECT_EQ(MediaCenterYear("5.1.2600.2501"), " 2005");
  EXPECT_EQ(MediaCenterYear("5.1.2600.5.1.2600.3000"), " 2005");
  EXPECT_EQ(MediaCenterYear("5.1.2600.-5"), " 2002");
}

TEST(OsVersionLine, NamesVersion6ByTheGenerationCode) {
  struct Case {
    int Minor;
    std::int32_t Generation;
    const char* Name;
  };
  const Case cases[] = {
      {0, 70, "Windows Vista"},
      {0, 75, "Windows Server 2008"},
      {0, 200, "Windows Vista"},
      {1, 80, "Windows 7"},
      {1, 85, "Windows Server 2008 Release 2"},
      {2, 90, "Windows 8/8.1"},
      {2, 95, "Windows Server 2012"},
      {3, 200, "Windows NT"},
      {1, 70, "Windows NT"},
  };
  for (const Case& c : cases) {
    FakeSystem system = WithFacts(NtFacts(6, c.Minor, 9600, "", 1), c.Generation);
    system.Edition = {EditionQueryOutcome::EditionCode, 28};
    EXPECT_EQ(LineOf(system), std::string(c.Name) + " Ultimate Edition x64 6." + std::to_string(c.Minor) + ".9600 ");
    EXPECT_EQ(TimesAsked("generation"), 1);
    EXPECT_EQ(TimesAsked("edition"), 1);
  }
}

TEST(OsVersionLine, VersionTenKeepsTheNtNameAndTheNt6Edition) {
  FakeSystem system = WithFacts(NtFacts(10, 0, 19045, "", 1, 0x100));
  system.Edition = {EditionQueryOutcome::FunctionUnavailable, 0};
  EXPECT_EQ(LineOf(system), "Windows NT Unknown Edition x64 10.0.19045 ");
  EXPECT_EQ(TimesAsked("generation"), 0);
  system.Edition = {EditionQueryOutcome::LibraryUnavailable, 0};
  system.Native64Bit = 0;
  EXPECT_EQ(LineOf(system), "Windows NT 10.0.19045 ");
}

TEST(OsVersionLine, FirstQueryFailureNamesTheProductFromTheRegistry) {
  struct Case {
    const char* RegistryText;
    const char* Line;
  };
  const Case cases[] = {
      {"WinNT", "Windows NT Service Pack 5 Workstation x64 0.0.0 "},
      {"LanmanNT", "Windows NT Service Pack 5 Server x64 0.0.0 "},
      {"ServerNT", "Windows NT Service Pack 5 Advanced Server x64 0.0.0 "},
      {"serverNT winnt", "Windows NT Service Pack 5 Advanced Server x64 0.0.0 "},
      {"Workstation", " x64 0.0.0 "},
      {"", " x64 0.0.0 "},
  };
  for (const Case& c : cases) {
    FakeSystem system;
    system.RegistryText = c.RegistryText;
    FakeRecord& record = Install(system);
    BuildCapabilitiesLine(0x0001);
    EXPECT_EQ(IdentifyOs(FakeProbes()), c.Line) << c.RegistryText;
    EXPECT_EQ(record.Asked, (Log{"facts", "registry", "upper", "native64"}));
    EXPECT_EQ(record.RegistryKeyAsked,
              "2147483650 SYSTEM\\CurrentControlSet\\Control\\ProductOptions ProductType");
    EXPECT_EQ(CapabilitiesLine(), "");
  }
}

TEST(OsVersionLine, FirstQueryFailureWinsOverThePlatform) {
  // Only the zero major of the first query sends the line to the registry.
  OsFacts facts = NtFacts(6, 1, 7601, "", 1, 0x10);
  facts.FirstQueryMajorVersion = 0;
  FakeSystem system = WithFacts(facts, 80);
  system.RegistryText = "LanmanNT";
  EXPECT_EQ(LineOf(system), "Windows NT Service Pack 5 Server x64 6.1.7601 ");
  EXPECT_EQ(CapabilitiesLine(), "TERMINAL");
}

TEST(OsVersionLine, UnknownPlatformOrFailedExtendedQueryLeavesOnlyTheTail) {
  OsFacts failedExtended;
  failedExtended.HasExtendedInfo = true;
  failedExtended.FirstQueryMajorVersion = 6;
  EXPECT_EQ(LineOf(WithFacts(failedExtended)), " x64 0.0.0 ");

  OsFacts unknown = NtFacts(1, 2, 3, "x", 1);
  unknown.PlatformId = 3;
  FakeSystem system = WithFacts(unknown);
  system.Native64Bit = 0;
  EXPECT_EQ(LineOf(system), " 1.2.3 x");
  system.Native64Bit = 2;  // only 1 is the mark
  EXPECT_EQ(LineOf(system), " 1.2.3 x");
}

TEST(OsVersionLine, NumbersAreSignedDecimals) {
  OsFacts facts = NtFacts(4, 0, -1, "", 1);
  facts.MinorVersion = -2147483647 - 1;
  FakeSystem system = WithFacts(facts);
  system.Native64Bit = 0;
  EXPECT_EQ(LineOf(system), "Windows NT 4.0 Workstation 4.-2147483648.-1 ");
}
