/*
 * Checks the text line that IdentifyOs composes for a system, using recorded facts and probe
 * answers in place of the real machine. A test builds a FakeSystem, Install makes it the one the
 * fake probes answer from, and IdentifyOs then runs against FakeProbes; LineOf does both steps.
 * Besides the line, tests read the probe log, which shows the branches taken, and
 * CapabilitiesLine, which is state that outlives a call, so some tests preset it. Install clears
 * the log, so counts from TimesAsked concern the latest run.
 */
#include <gtest/gtest.h>

#include "fake_system.h"
#include "osid/capabilities.h"
#include "osid/version_line.h"
#include "osid/windows_values.h"

namespace {

using Log = std::vector<std::string>;

// Installs anew on each call, so the log afterwards holds the probes of this one run.
std::string LineOf(const FakeSystem& system) {
  Install(system);
  return IdentifyOs(FakeProbes());
}

// The default generation code 200 is not among the codes that name a version 6 system, so a test
// that does not care about the code gets the plain name.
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
  // The version is followed by a blank and the service pack text, and with no such text the blank
  // remains, which is why some expected lines end in one. The build 67766446 is 0x040A08AE: its
  // low 12 bits, 0x8AE = 2222, choose Second Edition, while the line prints the whole number.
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
  // The log shows the path taken: version 6 asks for the generation code and then the edition, and
  // the 64-bit question comes last because its mark follows the name. Each log is compared before
  // the next Install, which clears it.
  FakeRecord& record = Install(Windows7UltimateX64());
  IdentifyOs(FakeProbes());
  EXPECT_EQ(record.Asked, (Log{"facts", "generation", "edition", "native64"}));

  FakeRecord& server = Install(Server2003Enterprise());
  IdentifyOs(FakeProbes());
  EXPECT_EQ(server.Asked, (Log{"facts", "caption", "native64"}));

  // Version 5.1 asks for metric 87, which answers 0 here because the map is empty, so metric 86 is
  // not asked for.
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
  // The update is chosen by the build's low 12 bits, but the full build is printed: 0x10004BE
  // prints as 16778430, and its low bits 0x4BE = 1214 give OSR 2.5. For minor 0, 1111 is OSR 2,
  // 1212 and 1213 are OSR 2.1, and 1214 upward is OSR 2.5. For minor 10, 2000 to 2221 is SP1 and
  // 2222 upward is Second Edition.
  const Case cases[] = {
      {0, 1111, "Windows 95 OSR 2 4.0.1111 B"},
      {0, 1212, "Windows 95 OSR 2.1 4.0.1212 B"},
      {0, 1213, "Windows 95 OSR 2.1 4.0.1213 B"},
      {0, 1214, "Windows 95 OSR 2.5 4.0.1214 B"},
      {0, 1215, "Windows 95 OSR 2.5 4.0.1215 B"},
      {0, 0xFFF, "Windows 95 OSR 2.5 4.0.4095 B"},
      {0, 0x10004BE, "Windows 95 OSR 2.5 4.0.16778430 B"},
      {0, 0x1000457, "Windows 95 OSR 2 4.0.16778327 B"},
      {0, 0x1457, "Windows 95 OSR 2 4.0.5207 B"},  // bit 12 is not compared
      {10, 0x17D0, "Windows 98 SP1 4.10.6096 B"},
      {10, 2222, "Windows 98 Second Edition 4.10.2222 B"},
      {10, 2223, "Windows 98 Second Edition 4.10.2223 B"},
      {10, 0xFFF, "Windows 98 Second Edition 4.10.4095 B"},
      {10, 2221, "Windows 98 SP1 4.10.2221 B"},
      {10, 2100, "Windows 98 SP1 4.10.2100 B"},
      {10, 2001, "Windows 98 SP1 4.10.2001 B"},
      {10, 2000, "Windows 98 SP1 4.10.2000 B"},
  };
  for (const Case& c : cases) {
    BuildCapabilitiesLine(0x0001);  // an early exit must leave the line as it was
    FakeRecord& record = Install(WithFacts(Win9xFacts(c.Minor, c.Build, "B")));
    // The mask is changed in the installed record, which the probes answer from. Were the
    // capabilities line rebuilt from it, the SMALL BUSINESS left by 0x0001 would not survive.
    record.System.Facts.SuiteMask = 0x0002;
    EXPECT_EQ(IdentifyOs(FakeProbes()), c.Line);
    // The early exit also comes before the 64-bit probe, so these lines have no x64 mark although
    // the fake answers 1.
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
  // Some of these builds fall just outside the updates: 0x1000 + 1999 prints as 6095, and its low
  // 12 bits are 1999, one below SP1. The x64 mark appears even on Windows 95 because a FakeSystem
  // answers 1 by default.
  const Case cases[] = {
      {0, 1100, "Windows 95 x64 4.0.1100 "},
      {0, 0x1000000 + 1110, "Windows 95 x64 4.0.16778326 "},
      // Builds around and between the updates: only B equal to 1111 is OSR 2 below 1212.
      {0, 0, "Windows 95 x64 4.0.0 "},
      {0, 1110, "Windows 95 x64 4.0.1110 "},
      {0, 1112, "Windows 95 x64 4.0.1112 "},
      {0, 1150, "Windows 95 x64 4.0.1150 "},
      {0, 1211, "Windows 95 x64 4.0.1211 "},
      {10, 1998, "Windows 98 x64 4.10.1998 "},
      {10, 1999, "Windows 98 x64 4.10.1999 "},
      {10, 0x1000 + 1999, "Windows 98 x64 4.10.6095 "},
      // The 95 updates belong to minor 0 alone.
      {10, 1214, "Windows 98 x64 4.10.1214 "},
      {10, 1111, "Windows 98 x64 4.10.1111 "},
      {90, 3000, "Windows ME x64 4.90.3000 "},
      {90, 2222, "Windows ME x64 4.90.2222 "},
      {90, 1214, "Windows ME x64 4.90.1214 "},
      // Any other minor names nothing, whatever its build.
      {50, 2222, " x64 4.50.2222 "},
      {91, 3000, " x64 4.91.3000 "},
      {-1, 1111, " x64 4.-1.1111 "},
      {1, 1214, " x64 4.1.1214 "},
      {5, 1111, " x64 4.5.1111 "},
      {9, 2222, " x64 4.9.2222 "},
      {11, 2000, " x64 4.11.2000 "},
      {89, 2222, " x64 4.89.2222 "},
      {92, 1212, " x64 4.92.1212 "},
  };
  for (const Case& c : cases) {
    // Leaves a line from another mask behind, so the empty result below shows that this path
    // rebuilds it.
    BuildCapabilitiesLine(0x0001);
    EXPECT_EQ(LineOf(WithFacts(Win9xFacts(c.Minor, c.Build, ""))), c.Line);
    EXPECT_EQ(CapabilitiesLine(), "") << c.Line;
  }
}

TEST(OsVersionLine, NamesNtByMajorAndMinorOutsideVersion6) {
  struct Case {
    FakeSystem System;
    const char* Line;
  };
  // Product type 1 gives Workstation on major 4 and Professional on major 5, and no edition on
  // majors below 4. With 0x200 in the mask, the 5.1, 3.10 and 1.0 cases give Home instead. Major 4
  // ignores the minor, so 4.1 is still named NT 4.0, while on major 5 an unlisted minor such as 3
  // or -1 falls back to plain Windows NT.
  const Case cases[] = {
      {WithFacts(NtFacts(3, 51, 1057, "Service Pack 5", 1)), "Windows NT 3.51 x64 3.51.1057 Service Pack 5"},
      {WithFacts(NtFacts(3, 10, 528, "", 1, 0x200)), "Windows NT 3.10 Home x64 3.10.528 "},
      {WithFacts(NtFacts(4, 0, 1381, "Service Pack 6", 1)), "Windows NT 4.0 Workstation x64 4.0.1381 Service Pack 6"},
      {WithFacts(NtFacts(4, 0, 1381, "", 2, 0x10)), "Windows NT 4.0 Server x64 4.0.1381 "},
      {WithFacts(NtFacts(5, 0, 2195, "Service Pack 4", 3, 0x80)),
       "Windows 2000 DataCenter Server x64 5.0.2195 Service Pack 4"},
      {WithFacts(NtFacts(5, 1, 2600, "Service Pack 3", 1, 0x300)), "Windows XP Home x64 5.1.2600 Service Pack 3"},
      {WithFacts(NtFacts(3, 0, 807, "", 1)), "Windows NT 3.0 x64 3.0.807 "},
      {WithFacts(NtFacts(4, 1, 1381, "", 1)), "Windows NT 4.0 Workstation x64 4.1.1381 "},
      {WithFacts(NtFacts(5, 0, 2195, "", 1)), "Windows 2000 Professional x64 5.0.2195 "},
      {WithFacts(NtFacts(5, 1, 2600, "", 1), 80), "Windows XP Professional x64 5.1.2600 "},
      {WithFacts(NtFacts(5, 3, 1, "", 1)), "Windows NT Professional x64 5.3.1 "},
      {WithFacts(NtFacts(5, 4, 1, "", 1)), "Windows NT Professional x64 5.4.1 "},
      {WithFacts(NtFacts(5, -1, 1, "", 1)), "Windows NT Professional x64 5.-1.1 "},
      {WithFacts(NtFacts(2, 0, 1, "", 1)), "Windows NT x64 2.0.1 "},
      {WithFacts(NtFacts(1, 0, 1, "", 1, 0x200)), "Windows NT Home x64 1.0.1 "},
      // Majors above 6 keep the NT name whatever the generation code, and take the NT 6
      // edition even without the extended record.
      {WithFacts(NtFacts(7, 0, 1, "", 1), 80), "Windows NT Unknown Edition (0) x64 7.0.1 "},
      {WithFacts(NtFacts(8, 1, 1, "", 1, 0x200), 90), "Windows NT Unknown Edition (0) x64 8.1.1 "},
      {WithFacts(WithoutExtendedInfo(NtFacts(7, 0, 1, "", 1))), "Windows NT Unknown Edition (0) x64 7.0.1 "},
      // Without the extended record there is no NT 4/5 edition to tell.
      {WithFacts(WithoutExtendedInfo(NtFacts(5, 1, 2600, "", 1))), "Windows XP x64 5.1.2600 "},
      {WithFacts(WithoutExtendedInfo(NtFacts(4, 0, 1381, "", 1))), "Windows NT 4.0 x64 4.0.1381 "},
  };
  for (const Case& c : cases) EXPECT_EQ(LineOf(c.System), c.Line);
}

TEST(OsVersionLine, VersionFivePointTwoIsXpOnlyWhenTheCaptionSaysSo) {
  // Version 5.2 may be XP or Server 2003, so the caption probe decides: 1 names it XP. The caption
  // affects the name alone. The edition still follows product type and suite mask, which is how
  // Windows Server 2003 Professional comes about.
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
  // Metric 87 opens this path, and 86 is asked for only if 87 is nonzero. When both are set Tablet
  // PC wins. Either name takes the place of the edition too, so Professional is gone.
  const FakeSystem xp = WithFacts(NtFacts(5, 1, 2600, "Service Pack 2", 1));
  EXPECT_EQ(LineOf(WithMetrics(xp, 1, 0)), "Windows XP Media Center 2002 x64 5.1.2600 Service Pack 2");
  EXPECT_EQ(TimesAsked("metric 86"), 1);
  EXPECT_EQ(LineOf(WithMetrics(xp, 1, 1)), "Windows XP Tablet PC x64 5.1.2600 Service Pack 2");
  EXPECT_EQ(LineOf(WithMetrics(xp, 0, 1)), "Windows XP Professional x64 5.1.2600 Service Pack 2");
  // LineOf installed the system again, so this zero counts the last run alone: a tablet flag
  // without Media Center is not looked at.
  EXPECT_EQ(TimesAsked("metric 86"), 0);
  // Media Center on another version is not asked about at all.
  LineOf(WithMetrics(WithFacts(NtFacts(5, 2, 3790, "", 1)), 1, 1));
  EXPECT_EQ(TimesAsked("metric 87"), 0);
}

TEST(OsVersionLine, MediaCenterPathIsForVersion5Point1Alone) {
  struct Case {
    OsFacts Facts;
    int MediaCenter;
    int TabletPc;
    const char* Line;
    Log Metrics;  // the metrics asked for, in order
  };
  const Case cases[] = {
      // Any nonzero metric counts as set.
      {NtFacts(5, 1, 2600, "", 1), -1, 0, "Windows XP Media Center 2002 x64 5.1.2600 ", {"metric 87", "metric 86"}},
      {NtFacts(5, 1, 2600, "", 1), 2, 0, "Windows XP Media Center 2002 x64 5.1.2600 ", {"metric 87", "metric 86"}},
      {NtFacts(5, 1, 2600, "", 1), 1, -1, "Windows XP Tablet PC x64 5.1.2600 ", {"metric 87", "metric 86"}},
      {NtFacts(5, 1, 2600, "", 1), 1, 2, "Windows XP Tablet PC x64 5.1.2600 ", {"metric 87", "metric 86"}},
      {NtFacts(5, 1, 2600, "", 1), 0, -1, "Windows XP Professional x64 5.1.2600 ", {"metric 87"}},
      // Without the extended record the Media Center name still replaces the plain one.
      {WithoutExtendedInfo(NtFacts(5, 1, 2600, "", 1)), 1, 0, "Windows XP Media Center 2002 x64 5.1.2600 ", {"metric 87", "metric 86"}},
      {NtFacts(5, 0, 2195, "", 1), 1, 1, "Windows 2000 Professional x64 5.0.2195 ", {}},
      {NtFacts(5, 2, 3790, "", 1), 1, 1, "Windows Server 2003 Professional x64 5.2.3790 ", {}},
      {NtFacts(4, 1, 1381, "", 1), 1, 1, "Windows NT 4.0 Workstation x64 4.1.1381 ", {}},
      {NtFacts(6, 1, 7601, "", 1), 1, 1, "Windows NT Unknown Edition (0) x64 6.1.7601 ", {}},
      {NtFacts(3, 1, 511, "", 1), 1, 1, "Windows NT 3.1 x64 3.1.511 ", {}},
  };
  for (const Case& c : cases) {
    // This has to be a reference, not a copy, because the log is filled while IdentifyOs runs,
    // after this line.
    const FakeRecord& record = Install(WithMetrics(WithFacts(c.Facts), c.MediaCenter, c.TabletPc));
    EXPECT_EQ(IdentifyOs(FakeProbes()), c.Line);
    Log metrics;
    for (const std::string& probe : record.Asked) {
      if (probe.rfind("metric", 0) == 0) metrics.push_back(probe);
    }
    EXPECT_EQ(metrics, c.Metrics) << c.Line;
  }
}

TEST(OsVersionLine, MediaCenterYearFollowsTheRevision) {
  struct Case {
    const char* VersionText;
    const char* Year;
  };
  // Each 5.1.2600. is removed from the text and the integer at the front of the rest is compared:
  // up to 1200 is 2002, 1201 to 2500 is 2004, and from 2501 on it is 2005. A rest that starts with
  // no number counts as 0, so x3000 gives 2002.
  const Case cases[] = {
      {"", " 2002"},
      {"5.1.2600.0", " 2002"},
      {"5.1.2600.600", " 2002"},
      {"5.1.2600.1199", " 2002"},
      {"5.1.2600.1200", " 2002"},
      {"5.1.2600.1201", " 2004"},
      {"5.1.2600.1202", " 2004"},
      {"5.1.2600.1800", " 2004"},
      {"5.1.2600.2499", " 2004"},
      {"5.1.2600.2500", " 2004"},
      {"5.1.2600.2501", " 2005"},
      {"5.1.2600.2502", " 2005"},
      {"5.1.2600.2600", " 2005"},
      {"5.1.2600.9999", " 2005"},
      {"5.1.2600.5.1.2600.3000", " 2005"},
      {"5.1.2600.-5", " 2002"},
      // The revision is the leading integer of what is left, not any number in it.
      {"5.1.2600.x3000", " 2002"},
      {"3000", " 2005"},
  };
  for (const Case& c : cases) EXPECT_EQ(MediaCenterYear(c.VersionText), c.Year) << c.VersionText;
}

TEST(OsVersionLine, NamesVersion6ByTheGenerationCode) {
  // The five known codes, their neighbours and the codes between them, for every minor:
  // only minor 0 starts from "Windows Vista".
  struct Case {
    std::int32_t Generation;
    const char* NameOnMinor0;
    const char* NameOnOtherMinors;
  };
  // Of the codes listed, 75, 80, 85, 90 and 95 replace the name whatever the minor. Their
  // neighbours would catch a comparison written as a range.
  const Case cases[] = {
      {0, "Windows Vista", "Windows NT"},
      {70, "Windows Vista", "Windows NT"},
      {72, "Windows Vista", "Windows NT"},
      {74, "Windows Vista", "Windows NT"},
      {75, "Windows Server 2008", "Windows Server 2008"},
      {76, "Windows Vista", "Windows NT"},
      {77, "Windows Vista", "Windows NT"},
      {79, "Windows Vista", "Windows NT"},
      {80, "Windows 7", "Windows 7"},
      {81, "Windows Vista", "Windows NT"},
      {82, "Windows Vista", "Windows NT"},
      {84, "Windows Vista", "Windows NT"},
      {85, "Windows Server 2008 Release 2", "Windows Server 2008 Release 2"},
      {86, "Windows Vista", "Windows NT"},
      {87, "Windows Vista", "Windows NT"},
      {89, "Windows Vista", "Windows NT"},
      {90, "Windows 8/8.1", "Windows 8/8.1"},
      {91, "Windows Vista", "Windows NT"},
      {92, "Windows Vista", "Windows NT"},
      {94, "Windows Vista", "Windows NT"},
      {95, "Windows Server 2012", "Windows Server 2012"},
      {96, "Windows Vista", "Windows NT"},
      {97, "Windows Vista", "Windows NT"},
      {200, "Windows Vista", "Windows NT"},
  };
  for (const Case& c : cases) {
    for (const int minor : {0, 1, 2, 3, -1}) {
      FakeSystem system = WithFacts(NtFacts(6, minor, 9600, "", 1), c.Generation);
      system.Edition = {EditionQueryOutcome::EditionCode, 28};
      const std::string name = minor == 0 ? c.NameOnMinor0 : c.NameOnOtherMinors;
      EXPECT_EQ(LineOf(system), name + " Ultimate Edition x64 6." + std::to_string(minor) + ".9600 ")
          << "generation " << c.Generation;
      EXPECT_EQ(TimesAsked("generation"), 1);
      EXPECT_EQ(TimesAsked("edition"), 1);
    }
  }
}

TEST(OsVersionLine, VersionTenKeepsTheNtNameAndTheNt6Edition) {
  FakeSystem system = WithFacts(NtFacts(10, 0, 19045, "", 1, 0x100));
  // The two failures differ in the line: a missing function still yields Unknown Edition, without
  // a code in brackets, but a missing library yields no edition at all. Version 10 does not ask
  // for the generation code.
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
  // The registry text is upper-cased before it is compared, so case does not matter, and a product
  // name is found within a longer text. With both serverNT and winnt present, the server name
  // wins. Text with no known name leaves only the tail. Service Pack 5 is fixed wording here,
  // printed even though the version is 0.0.0.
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
  // The name now comes from the registry, but the tail and the capabilities still come from the
  // facts: 6.1.7601, and TERMINAL from mask 0x10. Generation 80 would have named Windows 7, as the
  // loop below shows.
  facts.FirstQueryMajorVersion = 0;
  FakeSystem system = WithFacts(facts, 80);
  system.RegistryText = "LanmanNT";
  EXPECT_EQ(LineOf(system), "Windows NT Service Pack 5 Server x64 6.1.7601 ");
  EXPECT_EQ(CapabilitiesLine(), "TERMINAL");
  // Any other first major, negative ones too, leaves the registry alone.
  for (const std::int32_t firstMajor : {-1, 1}) {
    system.Facts.FirstQueryMajorVersion = firstMajor;
    EXPECT_EQ(LineOf(system), "Windows 7 Unknown Edition (0) x64 6.1.7601 ") << firstMajor;
    EXPECT_EQ(TimesAsked("registry"), 0) << firstMajor;
  }
}

TEST(OsVersionLine, UnknownPlatformOrFailedExtendedQueryLeavesOnlyTheTail) {
  OsFacts failedExtended;
  failedExtended.HasExtendedInfo = true;
  // A nonzero first major keeps the line out of the registry branch, so with no known platform
  // neither a name nor an edition is added.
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
  // The literal 2147483648 does not fit an int, so the smallest value is written as a subtraction.
  // It must print with its minus sign.
  facts.MinorVersion = -2147483647 - 1;
  FakeSystem system = WithFacts(facts);
  system.Native64Bit = 0;
  EXPECT_EQ(LineOf(system), "Windows NT 4.0 Workstation 4.-2147483648.-1 ");
}
