/*
 * Checks the vendor table from the registry's CSV text to the lookup the program makes. The first
 * two tests work on literal text: parseCsv splits it into rows, and VendorTable::addCsv turns rows
 * into dashed prefixes with names. The last two use LNLANScanner::loadBrandDictionary, which reads
 * data.plist from the main bundle's resource directory, so the first of them needs the generated
 * table to be in place.
 */
#include <LanScan/LNLANScanner.h>
#include <LanScan/MACOperation.h>

#include <VendorCsv.h>

#include <pf/Bundle.h>

#include <gtest/gtest.h>

using vendortable::VendorTable;

TEST(VendorTable, CsvFieldsFollowRfc4180)
{
    std::size_t unterminated = 0;
    // The third row has a line break inside quotes, so five lines of text make four rows. It also
    // ends in a bare newline, and the last row ends in none; both are accepted.
    const auto rows = vendortable::parseCsv("a,b,c\r\n"
                                            "MA-L,00D0EF,\"Quoted, with comma\",x\r\n"
                                            "MA-L,001122,\"Say \"\"hi\"\"\",\"two\r\nlines\"\n"
                                            "last,row,no newline",
                                            &unterminated);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0], (std::vector<std::string> {"a", "b", "c"}));
    EXPECT_EQ(rows[1][2], "Quoted, with comma");
    EXPECT_EQ(rows[2][2], "Say \"hi\"");
    EXPECT_EQ(rows[2][3], "two\r\nlines");
    EXPECT_EQ(rows[3][2], "no newline");
    EXPECT_EQ(unterminated, 0u);

    vendortable::parseCsv("a,\"never closed\r\nb,c\r\n", &unterminated);
    EXPECT_EQ(unterminated, 1u);

    // A quote inside a field that did not start with one is a character.
    unterminated = 0;
    // If the inch sign opened a quoted field, the second row would be swallowed by the first and
    // one row would come back.
    const auto inches = vendortable::parseCsv("MA-L,0A0B0C,Acme 24\" Monitors,1 Road\r\n"
                                              "MA-L,0A0B0D,Next,2 Road\r\n",
                                              &unterminated);
    ASSERT_EQ(inches.size(), 2u);
    EXPECT_EQ(inches[0][2], "Acme 24\" Monitors");
    EXPECT_EQ(inches[1][2], "Next");
    EXPECT_EQ(unterminated, 0u);
}

TEST(VendorTable, RowsBecomeKeysOfEachAssignmentSize)
{
    VendorTable table;
    const auto counts
        = table.addCsv("Registry,Assignment,Organization Name,Organization Address\r\n"
                       "MA-L,00d0ef,  IGT  ,9295 PROTOTYPE DRIVE RENO NV US 89511 \r\n"
                       "MA-L,00D0EF,Second Claim,Elsewhere\r\n"
                       "MA-M,0055DA5,\"Nanoleaf\r\nCanada\",Toronto\r\n"
                       "MA-S,70B3D5F2F,TELEPLATFORMS,\"Polbina st., 3/1 Moscow  RU 109388 \"\r\n"
                       "MA-L,70B3D5,IEEE Registration Authority,Piscataway\r\n"
                       "MA-L,XYZ123,Not Hex,Nowhere\r\n"
                       "MA-L,0011,Too Short,Nowhere\r\n"
                       "MA-L,001122,   ,Blank name\r\n"
                       "MA-L,001123\r\n");
    // The nine rows after the header split into 4 + 1 + 4, so the header counts as none of these.
    // The malformed ones are the non-hex prefix, the four-digit prefix, the blank name and the row
    // with no name field.
    EXPECT_EQ(counts.added, 4u);
    EXPECT_EQ(counts.repeated, 1u);
    EXPECT_EQ(counts.malformed, 4u);
    // Entries keep the order of the rows, not of the keys. Digits are upper-cased and paired, so
    // 0055DA5 becomes 00-55-DA-5; names are trimmed, and the CR and LF inside one each become a
    // space.
    const std::vector<std::pair<std::string, std::string>> expected {
        {"00-D0-EF", "IGT"},
        {"00-55-DA-5", "Nanoleaf  Canada"},
        {"70-B3-D5-F2-F", "TELEPLATFORMS"},
        {"70-B3-D5", "IEEE Registration Authority"},
    };
    EXPECT_EQ(table.entries(), expected);
    EXPECT_EQ(table.vendorForMac("70:b3:d5:f2:f1:00"), "TELEPLATFORMS");
    EXPECT_EQ(table.vendorForMac("70:B3:D5:01:00:00"), "IEEE Registration Authority");
    EXPECT_EQ(table.vendorForMac("00:D0:EF:00:00:01"), "IGT");
    EXPECT_EQ(table.vendorForMac("02:00:00:00:00:01"), std::nullopt);

    // A later list never overrides an earlier one.
    EXPECT_EQ(table.addCsv("MA-L,00D0EF,Later List,Else\n").repeated, 1u);
    EXPECT_EQ(table.vendorForMac("00:D0:EF:00:00:01"), "IGT");
}

// The table built from the installed registry lists, through the resource
// the program reads: a few long-standing assignments are there with names.
TEST(VendorTable, GeneratedResourceHoldsLongStandingAssignments)
{
    const auto brands = LNLANScanner::loadBrandDictionary();
    ASSERT_TRUE(brands) << "no data.plist in " << pf::Bundle::mainBundle().resourceDirectory();
    // A lower bound rather than an exact size, so that a newer registry list still passes.
    EXPECT_GT(brands->size(), 30000u);
    for (const char *key : {"00-00-0C", "08-00-20", "00-00-5E", "00-50-C2"}) {
        SCOPED_TRACE(key);
        const auto found = brands->find(key);
        ASSERT_NE(found, brands->end());
        EXPECT_FALSE(found->second.empty());
    }
    EXPECT_TRUE(MACOperation::brandForMac(*brands, "00:00:0C:12:34:56"));
}

TEST(VendorTable, MissingResourceGivesNoTable)
{
    // The main bundle is shared by the whole program, so this directory would stay in force for
    // later tests if the last line did not replace it. EXPECT, unlike ASSERT, lets that line run
    // even when the check fails.
    pf::Bundle::mainBundle().setResourceDirectory(::testing::TempDir() + "/no-such-resources");
    EXPECT_EQ(LNLANScanner::loadBrandDictionary(), nullptr);
    pf::Bundle::mainBundle().setResourceDirectory({});
}
