/*
 * Checks how dig's printed output is turned into a response with header values, questions and
 * records. Stored outputs are parsed and compared in a compact text form, and smaller tests then
 * feed the header, section and question readers directly. A randomised test holds the section
 * splitter against a single regular expression, and others cover damaged UTF-8, overriding
 * readers, the lifetime of the shared text and the time that large inputs take. The last test
 * starts a local dnsmasq, runs the real dig against it, and is skipped when either program is
 * unavailable.
 */
#include <Kestrane/DigMxRecord.h>
#include <Kestrane/DigParser.h>

#include <pf/Regex.h>
#include <pf/Strings.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

// POSIX leaves it to the program to declare this variable. It is handed to posix_spawn below, so
// the started server inherits the environment of the test.
extern char **environ;

namespace {

// Binary mode keeps the bytes as stored, which matters for the outputs with invalid or unusual
// line-end characters. A file that cannot be opened marks the test as failed but does not stop it:
// the caller goes on with an empty text.
std::string fixture(const std::string &name)
{
    std::ifstream in(std::string(CORVANE_TEST_DATA_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Drops the lines that hold the given text, compared with case, and ends each line it keeps with a
// line feed. An empty search text is found in any line and would drop them all.
std::string removeLines(std::string text, std::string_view containing)
{
    std::string out;
    for (const std::string &line : pf::str::split(text, "\n")) {
        if (line.find(containing) == std::string::npos)
            out += line + "\n";
    }
    return out;
}

// host|ttl|class|type|data of each record, for compact expectations.
std::vector<std::string> describe(const DigResponse::RecordList &records)
{
    std::vector<std::string> out;
    for (const auto &r : records) {
        std::string line = std::string(r->host()) + "|" + std::to_string(r->ttl()) + "|"
            + std::string(r->queryClass()) + "|" + std::string(r->type()) + "|"
            + std::string(r->data());
        // The priority of an MX record is not part of its data, so it is added as a field of its
        // own: "lab.|0|IN|MX|mail.lab.|prio 5". An expectation without "prio" thus also says that
        // the record is not of the MX class.
        if (auto mx = std::dynamic_pointer_cast<DigMxRecord>(r))
            line += "|prio " + std::to_string(mx->priority());
        out.push_back(line);
    }
    return out;
}

using Lines = std::vector<std::string>;

} // namespace

TEST(DigParser, ReadsRealDigOutputs)
{
    struct Case
    {
        const char *file;
        const char *id;
        const char *status;
        const char *queryTime;
        // Written as host|class|type, with the ";" that dig prints before the name, because the
        // parser leaves it in the host. An empty text stands for a reply without a question.
        const char *question;
        Lines answer;
        Lines authority;
        Lines additional;
    };
    const std::string ns = "test.|600|IN|NS|ns.test.";
    const std::string soa = "test.|600|IN|SOA|ns.test. hostmaster.test. 2024010101 1200 180 "
                            "1209600 600";
    const Case cases[] = {
        {"dig-a.txt",
         "1725",
         "NOERROR",
         "0 msec",
         ";www.test.|IN|A",
         {"www.test.|600|IN|A|192.0.2.10"},
         {ns},
         {}},
        {"dig-aaaa.txt",
         "29942",
         "NOERROR",
         "0 msec",
         ";www.test.|IN|AAAA",
         {"www.test.|600|IN|AAAA|2001:db8::10"},
         {ns},
         {}},
        {"dig-cname.txt",
         "7694",
         "NOERROR",
         "0 msec",
         ";alias.test.|IN|A",
         {"alias.test.|600|IN|CNAME|www.test.", "www.test.|600|IN|A|192.0.2.10"},
         {ns},
         {}},
        {"dig-mx-additional.txt",
         "29370",
         "NOERROR",
         "4 msec",
         ";lab.|IN|MX",
         {"lab.|0|IN|MX|mail.lab.|prio 5"},
         {},
         {"mail.lab.|0|IN|A|192.0.2.25", "mail.lab.|0|IN|AAAA|2001:db8::25"}},
        {"dig-soa.txt", "21087", "NOERROR", "0 msec", ";test.|IN|SOA", {soa}, {ns}, {}},
        // The continuation lines of a multi-line record do not read as records.
        {"dig-soa-multiline.txt",
         "6078",
         "NOERROR",
         "0 msec",
         ";test.|IN|SOA",
         {"test.|600|IN|SOA|ns.test. hostmaster.test. ("},
         {ns},
         {}},
        {"dig-nxdomain.txt", "43111", "NXDOMAIN", "0 msec", ";missing.test.|IN|A", {}, {soa}, {}},
        {"dig-servfail-ede.txt",
         "2174",
         "SERVFAIL",
         "0 msec",
         ";www.broken.example.|IN|A",
         {},
         {},
         {}},
        {"dig-refused-ede.txt", "18441", "REFUSED", "0 msec", ";www.unknown.|IN|A", {}, {}, {}},
        // The non-ASCII name of the first line does not disturb the search.
        {"dig-idn.txt",
         "17059",
         "NXDOMAIN",
         "0 msec",
         ";b\\195\\188cher.test.|IN|A",
         {},
         {soa},
         {}},
        // Two answers in one output: the last one counts.
        {"dig-two-queries.txt",
         "41453",
         "NOERROR",
         "0 msec",
         ";test.|IN|MX",
         {"test.|600|IN|MX|mail2.test.|prio 20", "test.|600|IN|MX|mail1.test.|prio 10"},
         {ns},
         {}},
        // dig prints the free text of an Extended DNS Error raw, U+2028 and
        // NEL included: what follows them in that text is no line of dig's.
        {"dig-ede-forged-header.txt",
         "50595",
         "SERVFAIL",
         "0 msec",
         ";edespoof.example.|IN|A",
         {},
         {},
         {}},
        {"dig-ede-forged-header-nel.txt",
         "35196",
         "REFUSED",
         "0 msec",
         ";edenel.example.|IN|A",
         {},
         {},
         {}},
        // A refusal without a question section (QUERY: 0), plain and with
        // a forged header, question and answer in its error text.
        {"dig-refused-no-question.txt", "47875", "REFUSED", "0 msec", "", {}, {}, {}},
        {"dig-ede-forged-reply.txt", "60179", "REFUSED", "0 msec", "", {}, {}, {}},
        {"dig-ede-forged-sections.txt", "30668", "REFUSED", "0 msec", "", {}, {}, {}},
    };
    // One parser object serves the whole table, so a result that depended on the text parsed
    // before would show up as a failure.
    const DigParser parser;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        const std::shared_ptr<DigResponse> response = parser.parse(text);
        ASSERT_TRUE(response);
        EXPECT_EQ(response->queryId(), c.id);
        EXPECT_EQ(response->opcode(), "QUERY");
        EXPECT_EQ(response->status(), c.status);
        EXPECT_EQ(response->queryTime(), c.queryTime);
        // The response keeps the text without its outer blanks, so the comparison has to trim the
        // fixture in the same way.
        EXPECT_EQ(response->raw(), pf::str::trimWhitespaceAndNewlines(text));
        Lines questions;
        for (const auto &question : response->query())
            questions.push_back(std::string(question->host()) + "|"
                                + std::string(question->queryClass()) + "|"
                                + std::string(question->type()));
        // The first character decides: for an empty question it is the terminating zero, and an
        // empty list is expected instead of a list with one empty text.
        EXPECT_EQ(questions, *c.question ? Lines {c.question} : Lines {});
        EXPECT_EQ(describe(response->answer()), c.answer);
        EXPECT_EQ(describe(response->authority()), c.authority);
        EXPECT_EQ(describe(response->additional()), c.additional);

        // The same output with CR LF line ends reads the same.
        const auto crlf = parser.parse(pf::str::replaceAll(text, "\n", "\r\n"));
        ASSERT_TRUE(crlf);
        EXPECT_EQ(crlf->queryId(), c.id);
        EXPECT_EQ(crlf->status(), c.status);
        // Equality here also proves that no carriage return is left at the end of the time, which
        // is read from the end of a line.
        EXPECT_EQ(crlf->queryTime(), c.queryTime);
        EXPECT_EQ(crlf->query().size(), questions.size());
        EXPECT_EQ(describe(crlf->answer()), c.answer);
        EXPECT_EQ(describe(crlf->authority()), c.authority);
        EXPECT_EQ(describe(crlf->additional()), c.additional);
    }
}

TEST(DigParser, QuotedDataKeepsItsSpacing)
{
    const DigParser parser;
    const auto txt = parser.parse(fixture("dig-txt-spacing.txt"));
    ASSERT_TRUE(txt);
    EXPECT_EQ(describe(txt->answer()),
              Lines {R"(spaced.test.|600|IN|TXT|"hello   world\009tab" "second  part")"});
    const auto spf = parser.parse(fixture("dig-txt-spf.txt"));
    ASSERT_TRUE(spf);
    // The two blanks before "-all" must survive: joining the fields with single spaces would
    // change the quoted text.
    EXPECT_EQ(spf->answer().at(0)->data(), R"("v=spf1 ip4:192.0.2.0/24  -all")");
    const auto multiline = parser.parse(fixture("dig-txt-multiline.txt"));
    ASSERT_TRUE(multiline);
    EXPECT_EQ(multiline->answer().at(0)->data(), "\"" + std::string(105, 'a') + "\" \"b  b\"");

    // Quoted data of any type is taken as it stands, up to its last field;
    // unquoted data has its fields joined by single spaces.
    const std::string section = "a. 60 IN TXT \"x \t y\"\t \"z\"  \t\n"
                                "b. 60 in spf \"v=spf1  -all\"\n"
                                "c. 60 IN CAA 0 issue \"ca.example;  policy\"\n"
                                "d. 60 IN TXT unquoted\t\twords  here\n"
                                "e. 60 IN HINFO\t\"PC  x\"\t\"Linux\"\n"
                                "f. 60 IN SOA a.  b.\t\t1 2 3\n";
    // Class and type come out in capitals, so "in spf" reads as IN and SPF. Blanks after the last
    // field are dropped, those between quoted texts stay. Record d shows that TXT data keeps its
    // tabs even without quotes, while the SOA data of record f is joined to "a. b. 1 2 3".
    EXPECT_EQ(describe(parser.parseSection(section)),
              (Lines {"a.|60|IN|TXT|\"x \t y\"\t \"z\"", "b.|60|IN|SPF|\"v=spf1  -all\"",
                      "c.|60|IN|CAA|0 issue \"ca.example;  policy\"",
                      "d.|60|IN|TXT|unquoted\t\twords  here", "e.|60|IN|HINFO|\"PC  x\"\t\"Linux\"",
                      "f.|60|IN|SOA|a. b. 1 2 3"}));
}

TEST(DigParser, RecordLinesOfOtherShapesAreSkipped)
{
    const DigParser parser;
    const std::string section = "\n"
                                "mx.  300 IN MX 10 mail.example.\n"
                                "mx.  300 IN MX 10\n" // five fields
                                "mx.  300 IN MX ten mail.\n"
                                "bad. abc IN A 192.0.2.1\n"
                                "bad. 99999999999999999999 IN A 192.0.2.1\n"
                                "short. 300 IN\n"
                                "lower.Example. 300 in aaaa ::1\n"
                                "empty. 300 IN NULL\n"
                                "signed. +7 IN A 192.0.2.7\n"
                                "negative. -5 IN A 192.0.2.5\n"
                                "\t\t\t2024010101 ; serial\n"
                                ";; comment line\n";
    // Five of the lines become records. An MX line needs a numeric priority and a host, and a TTL
    // must be a number that fits, so "abc" and the twenty-digit value drop their lines. "+7" reads
    // as 7 and "-5" stays negative. Four fields are enough for a record with empty data, as
    // "empty." shows, but the three of "short." are not.
    EXPECT_EQ(
        describe(parser.parseSection(section)),
        (Lines {"mx.|300|IN|MX|mail.example.|prio 10", "lower.Example.|300|IN|AAAA|::1",
                "empty.|300|IN|NULL|", "signed.|7|IN|A|192.0.2.7", "negative.|-5|IN|A|192.0.2.5"}));

    // As in dig's output, "\n" and "\r\n" end a line, and neither is left in
    // the data; any other terminator is part of the line.
    EXPECT_EQ(describe(parser.parseSection("a. 1 IN A 192.0.2.1\r\nb. 2 IN A 192.0.2.2\n"
                                           "c. 3 IN TXT \"x\u2028d. 4 IN A 192.0.2.4\u0085"
                                           "e. 5 IN A 192.0.2.5\rf. 6 IN A 192.0.2.6\"")),
              (Lines {"a.|1|IN|A|192.0.2.1", "b.|2|IN|A|192.0.2.2",
                      "c.|3|IN|TXT|\"x\u2028d. 4 IN A 192.0.2.4\u0085e. 5 IN A 192.0.2.5\rf. 6 "
                      "IN A 192.0.2.6\""}));

    // The second question has no type and is dropped, as are the blank lines. The first shows that
    // class and type are put in capitals while the host stays as written, with its ";".
    const DigResponse::QueryList query
        = parser.parseQuerySection("\n;example.com.\t\t\tin\tmx\n;half\tIN\n\n");
    ASSERT_EQ(query.size(), 1u);
    EXPECT_EQ(query[0]->host(), ";example.com.");
    EXPECT_EQ(query[0]->queryClass(), "IN");
    EXPECT_EQ(query[0]->type(), "MX");
}

TEST(DigParser, HeaderPartsWithoutAColonAreSkipped)
{
    const DigParser parser;
    EXPECT_EQ(parser.parseHeader(" opcode: QUERY, status: NOERROR, id: 41096"),
              (DigParser::Values {{"opcode", "QUERY"}, {"status", "NOERROR"}, {"id", "41096"}}));
    // Keys are trimmed and lower-cased, pieces after a second colon are
    // ignored, a later key wins, and parts without a colon are left out.
    EXPECT_EQ(parser.parseHeader("garbage, Status : a:b , ID: 1,id:2,,:"),
              (DigParser::Values {{"status", "a"}, {"id", "2"}, {"", ""}}));
    EXPECT_TRUE(parser.parseHeader("").empty());
    // Such a header lacks its opcode: no response, and no crash.
    std::string text = fixture("dig-a.txt");
    // Without its colon the opcode part is skipped by the header reader, so parse() finds no
    // opcode and has to refuse the text, although the rest of it is complete.
    text = pf::str::replaceAll(text, "opcode: QUERY", "opcode QUERY");
    EXPECT_FALSE(parser.parse(text));
}

TEST(DigParser, SplitSectionsCutsAtTheSectionMarkers)
{
    const DigParser parser;
    // The header marker and the query time line are in lower case here while the section markers
    // are in capitals, so the search has to ignore case in both places.
    const std::string text = "; first line\n"
                             ";; ->>header<<- opcode: QUERY, status: NOERROR, id: 1\n"
                             ";; flags: qr\n"
                             ";; QUESTION SECTION:\n;q.\tIN\tA\n\n"
                             ";; AUTHORITY SECTION:\nau. 1 IN NS ns.\n\n"
                             ";; query time: 12 msec\n;; SERVER: 127.0.0.1#53\n";
    const DigParser::Sections sections = parser.splitSections(text);
    // The four are header, question, authority and footer. A section that dig did not print has no
    // key at all, rather than an empty text, which the two count() checks below confirm.
    EXPECT_EQ(sections.size(), 4u);
    // The text starts right after the marker, so the blank before "opcode" is still there;
    // trimming is left to the header reader. The flags line is no longer part of it.
    EXPECT_EQ(sections.at(parser.kSEC_HEADER()), " opcode: QUERY, status: NOERROR, id: 1");
    // A section runs from the colon of its marker up to the next marker. It thus begins with a
    // line feed and ends with the blank line that dig prints after it.
    EXPECT_EQ(sections.at(parser.kSEC_QUERY()), "\n;q.\tIN\tA\n\n");
    EXPECT_EQ(sections.at(parser.kSEC_AUTHORITY()), "\nau. 1 IN NS ns.\n\n");
    EXPECT_EQ(sections.at(parser.kSEC_FOOTER()),
              ";; query time: 12 msec\n;; SERVER: 127.0.0.1#53\n");
    EXPECT_FALSE(sections.count(parser.kSEC_ANSWER()));
    EXPECT_FALSE(sections.count(parser.kSEC_ADDITIONAL()));
    EXPECT_EQ(parser.kSEC_ANSWER(), "answer");
    EXPECT_EQ(parser.kSEC_ADDITIONAL(), "additional");

    // Case-insensitive throughout: the lower-case footer still gives the time.
    const auto response = parser.parse(text);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->queryTime(), "12 msec");
    EXPECT_EQ(response->authority().size(), 1u);
    EXPECT_TRUE(response->answer().empty());

    // A reply without a question has its sections all the same, up to the
    // query time line.
    const std::string noQuestion = "; first line\n"
                                   ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 2\n"
                                   ";; flags: qr; QUERY: 0, ANSWER: 1, AUTHORITY: 0\n\n"
                                   ";; OPT PSEUDOSECTION:\n; EDNS: version: 0\n"
                                   ";; ANSWER SECTION:\nan. 1 IN A 192.0.2.1\n\n"
                                   ";; Query time: 3 msec\n;; MSG SIZE  rcvd: 40\n";
    const DigParser::Sections split = parser.splitSections(noQuestion);
    // Header, answer and footer are found. The OPT pseudosection lies between the header and the
    // answer and must not turn up in either of them.
    EXPECT_EQ(split.size(), 3u);
    EXPECT_EQ(split.at(parser.kSEC_HEADER()), " opcode: QUERY, status: NOERROR, id: 2");
    EXPECT_EQ(split.at(parser.kSEC_ANSWER()), "\nan. 1 IN A 192.0.2.1\n\n");
    EXPECT_EQ(split.at(parser.kSEC_FOOTER()), ";; Query time: 3 msec\n;; MSG SIZE  rcvd: 40\n");
}

TEST(DigParser, DoubleSemicolonsInsideRecordDataEndNoSection)
{
    // A zone's owner chooses its TXT data; dig prints a ";;" in it as it is.
    const DigParser parser;
    // The quoted text holds a complete authority marker followed by something shaped like a
    // record. It stands in the middle of a line, whereas dig's own markers start one, and that
    // position is what the parser has to go by.
    const std::string text
        = "; <<>> DiG 9.18 <<>> forge.test TXT\n"
          ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 7\n"
          ";; QUESTION SECTION:\n;forge.test.\t\tIN\tTXT\n\n"
          ";; ANSWER SECTION:\n"
          "forge.test.\t300\tIN\tTXT\t\"v=spf1 -all;; AUTHORITY SECTION: bank.test. 86400 IN A "
          "6.6.6.6\"\n"
          "forge.test.\t300\tIN\tA\t192.0.2.3\n\n"
          ";; Query time: 4 msec\n";
    const auto response = parser.parse(text);
    ASSERT_TRUE(response);
    ASSERT_EQ(response->answer().size(), 2u);
    EXPECT_EQ(response->answer().at(0)->type(), "TXT");
    EXPECT_EQ(response->answer().at(0)->data(),
              "\"v=spf1 -all;; AUTHORITY SECTION: bank.test. 86400 IN A 6.6.6.6\"");
    EXPECT_EQ(response->answer().at(1)->type(), "A");
    EXPECT_EQ(response->answer().at(1)->data(), "192.0.2.3");
    EXPECT_TRUE(response->authority().empty());
    EXPECT_EQ(response->queryTime(), "4 msec");
}

namespace {

// The sections as one plain search of the whole text with the expression
// gives them, for comparison with the parser's faster way to the same result.
DigParser::Sections referenceSections(const DigParser &parser, std::string_view text)
{
    // The first group is greedy, so the last header in the text wins, and a ";" must come before
    // that header. The section groups are lazy and end at the next marker. The final group needs a
    // line starting with ";;", so a text without one gives no match. A question marker is required
    // too, which means that replies without a question yield nothing here. Being static, the
    // expression is compiled once for the thousands of rounds.
    static const pf::Regex expression = *pf::Regex::compile(
        ";(.*)^;; ->>HEADER<<-(.*?)$.*^;; QUESTION SECTION:(.*?)(^;; ANSWER SECTION:(.*?))?"
        "(^;; AUTHORITY SECTION:(.*?))?(^;; ADDITIONAL SECTION:(.*?))?(^;;.*)",
        pf::Regex::CaseInsensitive | pf::Regex::DotMatchesLineSeparators
            | pf::Regex::AnchorsMatchLines | pf::Regex::LinesEndAtLineFeedOnly);
    // Groups 4, 6 and 8 wrap a whole optional section together with its marker, so the texts
    // wanted are in 5, 7 and 9. Adding or removing a parenthesis in the expression shifts these
    // numbers.
    const std::pair<std::size_t, std::string> groups[] = {
        {2, parser.kSEC_HEADER()},    {3, parser.kSEC_QUERY()},      {5, parser.kSEC_ANSWER()},
        {7, parser.kSEC_AUTHORITY()}, {9, parser.kSEC_ADDITIONAL()}, {10, parser.kSEC_FOOTER()},
    };
    DigParser::Sections sections;
    for (const pf::Regex::Match &match : expression.matches(text)) {
        for (const auto &[group, key] : groups) {
            // An optional section that did not take part in the match must leave its key out,
            // because the parser does the same and the two maps are compared as a whole.
            if (const auto section = match.group(group))
                sections[key] = *section;
        }
    }
    return sections;
}

} // namespace

TEST(DigParser, SplitSectionsAgreesWithOnePlainSearch)
{
    // Random texts built from the pieces that the expression reacts to:
    // markers in both cases (and with a long s, which folds to "s"), lone and
    // double semicolons, every kind of line end, record lines, non-ASCII and
    // invalid bytes; half of them are real outputs with pieces inserted.
    const char *pieces[] = {
        ";",
        ";;",
        " ",
        "\t",
        "\n",
        "\n",
        "\n",
        "\r\n",
        "\r",
        "\u2028",
        "\u0085",
        "\f",
        "\v",
        "x",
        "\xc3\xa9",
        "\xff",
        ";; ->>HEADER<<- opcode: QUERY, status: NOERROR, id: 1",
        ";; ->>header<<- id: 2",
        ";; QUESTION SECTION:",
        ";; question section:",
        ";; QUE\u017fTION SECTION:",
        ";; ANSWER SECTION:",
        ";; AUTHORITY SECTION:",
        ";; ADDITIONAL SECTION:",
        ";; Query time: 1 msec",
        "a. 1 IN A 192.0.2.1",
        ";q. IN A",
        "; c",
    };
    const std::string real[] = {fixture("dig-a.txt"), fixture("dig-mx-additional.txt"),
                                fixture("dig-two-queries.txt"), fixture("dig-nxdomain.txt")};
    // The fixed seed makes the same build produce the same texts on each run, so a failing round
    // can be repeated.
    std::mt19937 random(20240101);
    // Gives an index from 0 to n - 1. The count must be at least 1, since 0 - 1 wraps around to
    // the largest value.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const DigParser parser;
    int matched = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        // Even rounds join 0 to 39 pieces into a text from nothing; such texts are seldom
        // complete. Odd rounds take a real output and insert 0 to 5 pieces, which mostly leaves
        // the structure standing but may cut a marker or a line in two.
        if (round % 2 == 0) {
            const std::size_t count = pick(40);
            for (std::size_t i = 0; i < count; ++i)
                text += pieces[pick(std::size(pieces))];
        } else {
            text = real[pick(std::size(real))];
            for (std::size_t i = pick(6); i > 0; --i)
                text.insert(pick(text.size() + 1), pieces[pick(std::size(pieces))]);
        }
        const DigParser::Sections expected = referenceSections(parser, text);
        // The assertion ends the test at the first difference, and its message holds the round and
        // the text, which is what is needed to study the case.
        ASSERT_EQ(parser.splitSections(text), expected) << "round " << round << ": " << text;
        // A non-empty result adds 1, so this counts the rounds in which the expression matched.
        // Two empty maps also compare equal, and without the count a run of nothing but such
        // rounds would pass.
        matched += !expected.empty();
    }
    // Enough of the texts have to match for the comparison to mean anything.
    EXPECT_GT(matched, 5000);
}

TEST(DigParser, TextsThatAreNotAnswersGiveNothing)
{
    const DigParser parser;
    const std::string complete = fixture("dig-a.txt");
    // Cuts off what dig prints before the header. The search wants a ";" ahead of the header
    // marker, and this text no longer has one.
    const std::string headerFirst = complete.substr(complete.find(";; ->>HEADER<<-"));
    const std::pair<std::string, std::string> cases[] = {
        {"empty", ""},
        {"blank", " \n\t\n"},
        {"plain text", "www.test. 600 IN A 192.0.2.10"},
        {"no query time", removeLines(complete, "Query time")},
        {"no header", removeLines(complete, "->>HEADER<<-")},
        {"no question", removeLines(complete, "QUESTION SECTION")},
        {"no question and no query time",
         removeLines(fixture("dig-refused-no-question.txt"), "Query time")},
        {"no question and no flags line",
         removeLines(fixture("dig-refused-no-question.txt"), "flags:")},
        {"header on the first line", headerFirst},
        {"header without id", pf::str::replaceAll(complete, ", id: 1725", "")},
        {"timed out", fixture("dig-timeout.txt")},
    };
    for (const auto &[name, text] : cases)
        EXPECT_FALSE(parser.parse(text)) << name;
    // Leading blank lines before the header line are fine once trimmed away,
    // since the header still follows a ";" line.
    EXPECT_TRUE(parser.parse("\n\n  " + complete + "\n\n"));
}

TEST(DigParser, InvalidUtf8IsRepairedNotFatal)
{
    // Big texts are checked and copied piece by piece: the bytes also lie
    // past the first pieces, behind padding records.
    struct Case
    {
        const char *name;
        int paddingRecords;
        const char *inserted;
        const char *wanted;
    };
    // The two stray bytes each become a replacement character of their own, a lone lead byte
    // becomes one, and a valid two-byte character stays as it is. With 2000 padding records the
    // bytes lie tens of thousands of bytes into the text.
    const Case cases[] = {
        {"invalid bytes", 0, "\xff\xfe", "\uFFFD\uFFFD"},
        {"invalid bytes far in", 2000, "\xff\xfe", "\uFFFD\uFFFD"},
        {"a cut sequence far in", 2000, "\xc3", "\uFFFD"},
        {"valid UTF-8 far in", 2000, "\xc3\xa9", "\u00e9"},
    };
    const DigParser parser;
    for (const Case &c : cases) {
        std::string padding;
        for (int i = 0; i < c.paddingRecords; ++i)
            padding += "h" + std::to_string(i) + ".test.\t600\tIN\tA\t192.0.2.1\n";
        std::string text = fixture("dig-txt-spf.txt");
        const std::string marker = ";; ANSWER SECTION:\n";
        // The padding goes in directly after the marker, ahead of the fixture's own record. That
        // record stays the last one, which is why back() is examined below and the expected count
        // is the padding plus 1.
        text.insert(text.find(marker) + marker.size(), padding);
        // Puts the bytes right after "-all", inside the quotes, so they belong to the record's
        // data and have to show up there in repaired form.
        text = pf::str::replaceAll(text, "-all", std::string("-all") + c.inserted);
        const auto response = parser.parse("\n  " + text + "  \n");
        ASSERT_TRUE(response) << c.name;
        ASSERT_EQ(response->answer().size(), static_cast<size_t>(c.paddingRecords) + 1) << c.name;
        EXPECT_EQ(response->answer().back()->data(),
                  std::string("\"v=spf1 ip4:192.0.2.0/24  -all") + c.wanted + "\"")
            << c.name;
    }
}

TEST(DigParser, ParseGoesThroughTheOverridableReaders)
{
    // Replaces the readers of the footer and of the record sections but leaves the question reader
    // alone. The fixed time and the empty answer prove that parse() calls the replacements, and
    // the one question proves that the rest still works.
    struct FixedTimeParser : DigParser
    {
        Values parseFooter(std::string_view) const override { return {{"queryTime", "fixed"}}; }
        DigResponse::RecordList parseSection(std::string_view) const override { return {}; }
    };
    const FixedTimeParser parser;
    const auto response = parser.parse(fixture("dig-a.txt"));
    ASSERT_TRUE(response);
    EXPECT_EQ(response->queryTime(), "fixed");
    EXPECT_TRUE(response->answer().empty());
    EXPECT_EQ(response->query().size(), 1u);

    // A section splitter may hand back sections of a text of its own, even
    // for a short text that lives inside its string object and moves with it.
    struct CannedParser : DigParser
    {
        // The sections come from this member and not from the argument of parse(). The member
        // lives as long as the parser, so the text is still there when parse() reads the records.
        std::string canned = fixture("dig-mx-additional.txt");
        Sections splitSections(std::string_view) const override
        {
            return DigParser::splitSections(canned);
        }
    };
    const CannedParser cannedParser;
    for (const char *text : {"x", "short answer"}) {
        SCOPED_TRACE(text);
        const auto canned = cannedParser.parse(text);
        ASSERT_TRUE(canned);
        // The raw text remains what the caller passed in, while the records below stem from the
        // canned output, so the parser may not assume that sections lie inside its own copy.
        EXPECT_EQ(canned->raw(), text);
        EXPECT_EQ(describe(canned->answer()), Lines {"lab.|0|IN|MX|mail.lab.|prio 5"});
        EXPECT_EQ(canned->additional().size(), 2u);
    }
}

// Whether every text of the records lies inside `text`.
bool allInside(const DigResponse::RecordList &records, std::string_view text)
{
    // Compares addresses, not contents: an equal text stored elsewhere counts as outside. That is
    // how the tests can tell a shared text from a copied one.
    const auto inside = [&](std::string_view part) {
        return part.data() >= text.data() && part.data() + part.size() <= text.data() + text.size();
    };
    return std::all_of(records.begin(), records.end(), [&](const auto &r) {
        return inside(r->host()) && inside(r->queryClass()) && inside(r->type())
            && inside(r->data());
    });
}

TEST(DigParser, RecordsShareTheTextTheyWereReadFrom)
{
    // A response keeps one copy of its text; its records refer into it and
    // keep it alive beyond the response and the caller's text.
    const DigParser parser;
    DigResponse::RecordList kept;
    std::shared_ptr<DigBaseRecord> question;
    {
        // Held through a pointer so that the text ends with the block, together with the response.
        // What is read from the kept records afterwards can then come from neither of them.
        auto text = std::make_unique<std::string>(fixture("dig-mx-additional.txt"));
        const auto response = parser.parse(*text);
        ASSERT_TRUE(response);
        EXPECT_TRUE(allInside(response->answer(), response->raw()));
        EXPECT_TRUE(allInside(response->additional(), response->raw()));
        kept = response->answer();
        question = response->query().at(0);
        // Overwrites the caller's text in place, with its size unchanged. A record that still
        // pointed into it would now show "x" characters.
        text->assign(text->size(), 'x');
    }
    EXPECT_EQ(describe(kept), Lines {"lab.|0|IN|MX|mail.lab.|prio 5"});
    EXPECT_EQ(question->host(), ";lab.");

    // So do the records of a section read on its own, and a copy of a
    // record has texts of its own.
    std::unique_ptr<DigRecord> copy;
    {
        std::string section = "own. 60 in a 192.0.2.9\nmx. 60 IN MX 1 m.\n";
        kept = parser.parseSection(section);
        // The copy is made while the section is intact. The original is erased below, so the copy
        // has to manage without it and without the list.
        copy = std::make_unique<DigRecord>(*kept.at(0));
        section.assign(section.size(), 'x');
    }
    // Removes one of two records that were read from the same section. The shared text must last
    // for the one that stays.
    kept.erase(kept.begin());
    EXPECT_EQ(describe(kept), Lines {"mx.|60|IN|MX|m.|prio 1"});
    EXPECT_EQ(copy->host(), "own.");
    EXPECT_EQ(copy->queryClass(), "IN");
    EXPECT_EQ(copy->data(), "192.0.2.9");

    // A parse nested in an overriding reader leaves the outer records in
    // the outer text.
    struct NestingParser : DigParser
    {
        // Mutable because the reader that fills it is a const method.
        mutable std::shared_ptr<DigResponse> inner;
        DigResponse::QueryList parseQuerySection(std::string_view text) const override
        {
            if (!inner) {
                // The placeholder must be in place before the nested parse. That parse calls this
                // same override for its own question section, and with the pointer still null it
                // would start another one, without end. With the placeholder set, the inner call
                // goes straight to the base reader.
                inner = std::make_shared<DigResponse>("", "", "", "", "");
                inner = DigParser::parse(fixture("dig-a.txt"));
            }
            return DigParser::parseQuerySection(text);
        }
    };
    const NestingParser nesting;
    const auto outer = nesting.parse(fixture("dig-mx-additional.txt"));
    ASSERT_TRUE(outer && nesting.inner);
    // If the nested parse had replaced the text that the outer one works on, the records of these
    // sections would lie in the wrong text or in copies. They are read after the question section
    // in which the nested parse ran or, if before it, must be left alone by it.
    EXPECT_TRUE(allInside(outer->answer(), outer->raw()));
    EXPECT_TRUE(allInside(outer->additional(), outer->raw()));
    EXPECT_TRUE(allInside(nesting.inner->answer(), nesting.inner->raw()));
}

TEST(DigParser, LargeTextsStayLinear)
{
    // A big answer parses completely, and a big text that is no answer
    // (many ";" lines, no header) is refused quickly instead of retrying
    // the search from every ";".
    const DigParser parser;
    std::string answer = fixture("dig-a.txt");
    std::string records;
    for (int i = 0; i < 100000; ++i)
        records += "h" + std::to_string(i) + ".test.\t600\tIN\tA\t192.0.2.1\n";
    // The position found is the blank line before the authority marker, so the new lines follow
    // the existing record and remain in the answer section. The fixture's one record and the
    // 100000 new ones make up the 100001 expected below.
    answer.insert(answer.find("\n;; AUTHORITY SECTION:"), records);
    std::string noise;
    for (int i = 0; i < 100000; ++i)
        noise += "; comment line number " + std::to_string(i) + "\n";

    // The clock starts after the two large texts are built. The limit at the end covers four
    // parses: the full answer, the noise, the noise around a lone header, and the answer without a
    // footer.
    const auto start = std::chrono::steady_clock::now();
    const auto response = parser.parse(answer);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->answer().size(), 100001u);
    EXPECT_EQ(response->authority().size(), 1u);
    EXPECT_FALSE(parser.parse(noise));
    EXPECT_FALSE(parser.parse(noise + ";; ->>HEADER<<- id: 1\n" + noise));
    // Nor is a record line of nothing but ";" in an answer without footer
    // searched back to its start once for every ";;" in it.
    std::string unended = fixture("dig-a.txt");
    // Cuts the text from the query time line to its end, so that no footer remains. The long line
    // of semicolons that is added does not start with ";;" and so cannot pass for one.
    unended.erase(unended.find("\n;; Query time"));
    unended += "\nx. 1 IN TXT \"" + std::string(600000, ';') + "\"\n";
    EXPECT_FALSE(parser.parse(unended));
    // A generous bound, meant to catch a search whose time grows with the square of the text and
    // not to measure speed on a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

namespace {

// A dnsmasq instance on a free loopback port, answering only for the names
// it is given and forwarding nothing.
class LoopbackDns
{
public:
    // Stops the server whichever way the test ends, be it a failed assertion that returns early or
    // a skip.
    ~LoopbackDns() { stop(); }

    // Returns true once the server accepts connections. On failure it writes the reason to `why`,
    // which must not be null, and leaves it untouched on success.
    bool start(std::string *why)
    {
        const char *binary
            = findExecutable({"/usr/sbin/dnsmasq", "/sbin/dnsmasq", "/usr/bin/dnsmasq"});
        if (!binary) {
            *why = "dnsmasq is not installed";
            return false;
        }
        // A negative m_pid means that no server is running. The port was free when it was looked
        // up, but another process can take it before dnsmasq binds it, so up to three attempts are
        // made, each with a new port.
        for (int attempt = 0; attempt < 3 && m_pid < 0; ++attempt) {
            m_port = freeLoopbackPort();
            if (m_port > 0)
                spawn(binary);
        }
        if (m_pid < 0) {
            *why = "dnsmasq did not start on 127.0.0.1";
            return false;
        }
        return true;
    }

    int port() const { return m_port; }

    // Returns the first path that can be executed, so the order of the list is the order of
    // preference. The result is one of the caller's own pointers and is valid only as long as that
    // text; the callers here pass literals.
    static const char *findExecutable(std::initializer_list<const char *> paths)
    {
        for (const char *path : paths) {
            if (access(path, X_OK) == 0)
                return path;
        }
        return nullptr;
    }

private:
    static int freeLoopbackPort()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = -1;
        // The port in the address is still 0, which asks the system to choose a free one;
        // getsockname then tells which it was. If either call fails the result stays -1 and
        // start() makes its next attempt.
        if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        close(fd);
        return port;
    }

    void spawn(const char *binary)
    {
        const std::string portArgument = "--port=" + std::to_string(m_port);
        // The server must stay in the foreground: otherwise it would fork, and m_pid would name a
        // process that has already ended. The empty configuration and the options against resolver
        // and hosts files keep the machine's own settings out of the answers. The records at the
        // end are the ones that the live test expects, so both have to change together.
        std::vector<std::string> args = {binary,
                                         "--keep-in-foreground",
                                         "--conf-file=/dev/null",
                                         "--no-resolv",
                                         "--no-hosts",
                                         "--no-poll",
                                         "--listen-address=127.0.0.1",
                                         "--bind-interfaces",
                                         portArgument,
                                         "--pid-file",
                                         "--local=/live.test/",
                                         "--host-record=www.live.test,192.0.2.10",
                                         "--mx-host=live.test,mail.live.test,5",
                                         "--host-record=mail.live.test,192.0.2.25",
                                         "--txt-record=txt.live.test,a   b"};
        std::vector<char *> argv;
        // The pointers refer to the buffers of `args`, which therefore must not change until the
        // process is started. posix_spawn finds the end of the list by the null pointer added
        // last.
        for (std::string &arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Descriptors 1 and 2 of the child go to /dev/null, which keeps the server's messages out
        // of the test output.
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, binary, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        // m_pid is still negative at this point, so start() sees the attempt as failed and tries
        // again.
        if (rc != 0)
            return;
        m_pid = pid;
        // A server that never accepted a connection is ended, which also sets m_pid back to -1 and
        // lets start() try another port.
        if (!waitUntilListening())
            stop();
    }

    // dnsmasq answers on TCP as well: a successful connect means it is up.
    bool waitUntilListening()
    {
        for (int i = 0; i < 50; ++i) {
            int status = 0;
            // The server may have exited at once, for instance because its port was taken. This
            // call then reaps it, and m_pid is cleared so that stop() sends no signal to a number
            // that may by now belong to another process.
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return false;
            }
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<uint16_t>(m_port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            const bool up
                = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
            close(fd);
            if (up)
                return true;
            // With 50 rounds of 100 milliseconds the server has about five seconds to come up.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    void stop()
    {
        // Makes a second call harmless: the destructor calls this even when the start failed or
        // the server has already been stopped.
        if (m_pid < 0)
            return;
        kill(m_pid, SIGTERM);
        // Asks politely and waits about five seconds for the process to end, reaping it as soon as
        // it does.
        for (int i = 0; i < 50; ++i) {
            if (waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // SIGKILL cannot be ignored, so the waiting call that follows returns and leaves no zombie
        // behind.
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    pid_t m_pid = -1;
    int m_port = -1;
};

std::string runDig(int port, const std::string &query)
{
    // The query goes to the shell as it stands, so "live.test MX" becomes two arguments, name and
    // type. One try of two seconds keeps an unanswered query short, and error messages are merged
    // into the output. If the command cannot be started the result is empty.
    const std::string command = "/usr/bin/dig @127.0.0.1 -p " + std::to_string(port)
        + " +tries=1 +time=2 " + query + " 2>&1";
    std::string output;
    if (FILE *pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n = 0;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        pclose(pipe);
    }
    return output;
}

} // namespace

TEST(DigParserLive, ParsesDigOutputFromALoopbackServer)
{
    // A missing tool skips the test instead of failing it, so the suite also passes on machines
    // without dig or dnsmasq.
    if (!LoopbackDns::findExecutable({"/usr/bin/dig"}))
        GTEST_SKIP() << "dig is not installed";
    LoopbackDns dns;
    std::string why;
    if (!dns.start(&why))
        GTEST_SKIP() << why;

    const DigParser parser;
    const auto mx = parser.parse(runDig(dns.port(), "live.test MX"));
    ASSERT_TRUE(mx);
    EXPECT_EQ(mx->status(), "NOERROR");
    // The priority 5 and the host come from the --mx-host option given to the server. Its address,
    // from --host-record, is expected in the additional section.
    EXPECT_EQ(describe(mx->answer()), Lines {"live.test.|0|IN|MX|mail.live.test.|prio 5"});
    EXPECT_EQ(describe(mx->additional()), Lines {"mail.live.test.|0|IN|A|192.0.2.25"});

    const auto txt = parser.parse(runDig(dns.port(), "txt.live.test TXT"));
    ASSERT_TRUE(txt);
    // The three blanks of the --txt-record option must come through the server, dig and the parser
    // unchanged.
    EXPECT_EQ(describe(txt->answer()), Lines {"txt.live.test.|0|IN|TXT|\"a   b\""});

    const auto missing = parser.parse(runDig(dns.port(), "nothing.live.test A"));
    ASSERT_TRUE(missing);
    // The name lies under the domain that the server answers for by itself, so it replies that the
    // name does not exist instead of asking elsewhere. Such a reply still parses to a response,
    // with its question and no answers.
    EXPECT_EQ(missing->status(), "NXDOMAIN");
    EXPECT_TRUE(missing->answer().empty());
    EXPECT_EQ(missing->query().at(0)->host(), ";nothing.live.test.");
}
