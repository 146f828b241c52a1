/*
 * Runs dig for the name typed and shows the answer as a table of records under section headings.
 * performActionWithDomain() checks the text, builds the arguments from the stored options and
 * starts a runner; digDidFinish() takes the outcome and shows either the parsed answer or an
 * alert. The response, the rows and the warning text are the shared state: the rows point into the
 * response, so setDigResponse() renews both together, and the table and the popovers read from
 * them. The free functions pick warnings, reasons and the truncation flag out of dig's text.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/DigDetailsViewController.h>
#include <Corvane/DigOptions.h>
#include <Corvane/DigTableCells.h>
#include <Corvane/DigViewController.h>
#include <Corvane/TextModePopover.h>
#include <Corvane/TextModeViewController.h>

#include <Kestrane/DigMxRecord.h>
#include <Kestrane/DigParser.h>
#include <Kestrane/KRErrors.h>

#include <Lumenkit/LMTheme.h>
#include <Lumenkit/LMThemeManager.h>

#include <pfui/InterfaceFile.h>
#include <pfui/MethodTable.h>
#include <pfui/Popover.h>

#include <pf/Log.h>
#include <pf/Strings.h>

#include <algorithm>
#include <cctype>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace {

constexpr const char *LogCategory = "DigViewController";
constexpr const char *ScreenName = "Dig Tab";
constexpr const char *DefaultServer = "8.8.8.8";
constexpr const char *InterfaceFileName = "Main";
constexpr double HeaderRowHeight = 42.0;
constexpr double RecordRowHeight = 64.0;
// The screen's own alerts.
constexpr const char *DigErrorDomain = "DigErrorDomain";
enum DigErrorCode : long { RefusedText = 1, BadServer = 2, NoDig = 3, NoAnswer = 4 };

// Whether dig takes `word` for a record type or class rather than a name, as
// it does with any bare word it knows as one (and with "TYPEn", "CLASSn"):
// "ch" or "mx" would then ask the root for its name servers. A name with a
// dot is never one of them.
bool digReadsAsTypeOrClass(std::string_view word)
{
    // Entries are in lower case because the word is lower-cased before the search; one added in
    // capitals would never match.
    static const std::unordered_set<std::string> mnemonics = {
        "a",        "a6",         "aaaa",    "afsdb", "amtrelay",   "any",      "apl",
        "atma",     "avc",        "axfr",    "caa",   "cdnskey",    "cds",      "cert",
        "ch",       "chaos",      "cname",   "csync", "dhcid",      "dlv",      "dname",
        "dnskey",   "doa",        "ds",      "eid",   "eui48",      "eui64",    "gid",
        "gpos",     "hesiod",     "hinfo",   "hip",   "hs",         "https",    "in",
        "ipseckey", "isdn",       "ixfr",    "key",   "keydata",    "kx",       "l32",
        "l64",      "loc",        "lp",      "maila", "mailb",      "mb",       "md",
        "mf",       "mg",         "minfo",   "mr",    "mx",         "naptr",    "nid",
        "nimloc",   "ninfo",      "none",    "ns",    "nsap",       "nsap-ptr", "nsec",
        "nsec3",    "nsec3param", "null",    "nxt",   "openpgpkey", "opt",      "ptr",
        "px",       "reserved0",  "resinfo", "rkey",  "rp",         "rrsig",    "rt",
        "sig",      "sink",       "smimea",  "soa",   "spf",        "srv",      "sshfp",
        "svcb",     "ta",         "talink",  "tkey",  "tlsa",       "tsig",     "txt",
        "uid",      "uinfo",      "unspec",  "uri",   "wallet",     "wks",      "x25",
        "zonemd",
    };
    const std::string lower = pf::str::asciiLower(word);
    if (mnemonics.count(lower))
        return true;
    for (const std::string_view prefix : {std::string_view("type"), std::string_view("class")}) {
        // "type65" and "CLASS3" match. "type" alone has no number and "typewriter" goes on with
        // letters, so both are left as names.
        if (lower.size() > prefix.size() && lower.compare(0, prefix.size(), prefix) == 0
            && lower.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
            return true;
    }
    return false;
}

// Calls `line` with each line of dig's text, trimmed. Only "\n" ends one:
// dig prints some of the server's text raw, other line ends included.
template<typename Handler>
void forEachTrimmedLine(const std::string &text, Handler line)
{
    std::size_t start = 0;
    while (start < text.size()) {
        // Without a last line end find() gives npos, which min() turns into the end of the text;
        // start then lies past it and the loop ends. Empty lines are passed on as empty strings.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        line(pf::str::trimWhitespaceAndNewlines(text.substr(start, end - start)));
        start = end + 1;
    }
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size()
        && pf::str::asciiLower(text.substr(0, prefix.size())) == pf::str::asciiLower(prefix);
}

// Whether a comment line is part of the footer dig prints after every
// answer, which says nothing about why an answer could not be read.
bool isFooterComment(std::string_view comment)
{
    // These are prefixes, so "MSG SIZE" also covers a line that goes on with "rcvd: 56".
    for (const std::string_view footer : {"Query time:", "SERVER:", "WHEN:", "MSG SIZE"}) {
        if (startsWithIgnoringCase(comment, footer))
            return true;
    }
    return false;
}

// dig's last ";;" comment line ("no servers could be reached"), or none.
std::optional<std::string> lastCommentLine(const std::string &text)
{
    std::optional<std::string> found;
    forEachTrimmedLine(text, [&](const std::string &line) {
        // A later comment replaces an earlier one. A bare ";;" and the footer are passed over: ";;
        // no servers could be reached" followed by ";; Query time: 5 msec" still gives "no servers
        // could be reached".
        if (line.rfind(";;", 0) == 0) {
            std::string rest = pf::str::trimWhitespaceAndNewlines(line.substr(2));
            if (!rest.empty() && !isFooterComment(rest))
                found = std::move(rest);
        }
    });
    return found;
}

// The warnings dig prints on its standard output beside an answer (";;
// Warning: query response not set", ";; WARNING: Message has 2 extra
// bytes at end"), in order.
std::vector<std::string> outputWarnings(const std::string &text)
{
    std::vector<std::string> warnings;
    forEachTrimmedLine(text, [&](const std::string &line) {
        // The prefix has no colon, so that ";; Warning, ..." counts as well as ";; WARNING: ...".
        if (startsWithIgnoringCase(line, ";; warning"))
            warnings.push_back(line);
    });
    return warnings;
}

// Whether a ";; flags:" line holds "tc".
bool flagsHoldTruncation(std::string_view line)
{
    // The line must begin with ";; flags:", which is 9 characters long; the flags run from there
    // to the next ";". From ";; flags: qr tc rd; QUERY: 1" this cuts " qr tc rd", whose second
    // field matches. Without a ";" the count becomes huge and substr() stops at the end of the
    // line.
    const std::size_t start = std::string_view(";; flags:").size();
    const std::string flags(line.substr(start, line.find(';', start) - start));
    for (const std::string &flag : pf::str::splitFields(flags)) {
        if (pf::str::asciiLower(flag) == "tc")
            return true;
    }
    return false;
}

bool anyFlagsLineHoldsTruncation(const std::string &text)
{
    // A filter only: it finds ";; flags:" anywhere, even inside a line, and cannot tell which
    // message the flag belongs to. answerIsTruncated() settles that line by line.
    for (std::size_t at = text.find(";; flags:"); at != std::string::npos;
         at = text.find(";; flags:", at + 1)) {
        if (flagsHoldTruncation(std::string_view(text).substr(at, text.find('\n', at) - at)))
            return true;
    }
    return false;
}

// Whether the flags line of the answer the parser reads, the line right
// after the last header line that a question section follows, holds "tc":
// the server cut the answer short (dig shows such an answer when it came
// over TCP too, or with +ignore in a .digrc), so records may be missing.
bool answerIsTruncated(const std::string &text)
{
    // Most answers have no such flag at all: one search settles them.
    if (!anyFlagsLineHoldsTruncation(text))
        return false;
    // The flag is remembered from the line after a header and counts once a question section
    // follows. A later header and question overwrite it: a first message with "tc" and a second
    // with only "qr rd ra" end as not truncated.
    bool afterHeader = false;
    bool headerTruncated = false;
    bool truncated = false;
    forEachTrimmedLine(text, [&](const std::string &line) {
        // This test comes before afterHeader is set anew, because here it still speaks of the
        // previous line. It holds for one line at a time, so a flags line further down changes
        // nothing.
        if (afterHeader)
            headerTruncated
                = startsWithIgnoringCase(line, ";; flags:") && flagsHoldTruncation(line);
        afterHeader = startsWithIgnoringCase(line, ";; ->>HEADER<<-");
        if (afterHeader)
            headerTruncated = false;
        else if (startsWithIgnoringCase(line, ";; QUESTION SECTION:"))
            truncated = headerTruncated;
    });
    return truncated;
}

// The runner's time-out says nothing of what dig was waiting for; dig's
// last line before it was stopped does.
pf::Error withDigReason(const pf::Error &error, const pf::str::OptString &output)
{
    // With no output, or no comment in it but the footer, the error goes back unchanged. Otherwise
    // its description gains an ending such as dig: "no servers could be reached".
    const auto line = output ? lastCommentLine(*output) : std::nullopt;
    if (!line)
        return error;
    return error.withUserInfoValue(pf::kLocalizedDescriptionKey,
                                   error.localizedDescription() + " dig: \"" + *line + "\"");
}

std::shared_ptr<LMTheme> currentTheme()
{
    return LMThemeManager::defaultManager()->currentTheme();
}

} // namespace

// A run asks m_runnerFactory for its runner, so another function put there changes what is run
// without a change to performActionWithDomain(). An empty factory or a null runner is reported as
// a missing tool.
DigViewController::DigViewController(const pfui::Coder &coder)
    : DomainViewController(coder), m_runnerFactory([] { return KRLocalService::digService(); })
{ }

pfui::MethodTable &DigViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t = new pfui::MethodTable("DigViewController", &DomainViewController::methodTable());
        using Self = DigViewController;
        using Args = pfui::MessageArguments;
        // Connecting the table also makes the screen its data source and delegate; that is how the
        // rows in m_rows reach it. The plain outlets below need no such step.
        pfui::addInstanceMethod<Self>(*t, "setTableView:", [](Self &self, const Args &args) {
            auto table = objectArgument<pfui::TableView>(args);
            self.m_tableView = table;
            if (table) {
                table->setDataSource(self.sharedAs<DigViewController>());
                table->setDelegate(self.sharedAs<DigViewController>());
            }
            return table != nullptr;
        });
        addOutletSetter(*t, "setHeaderBgView:", &Self::m_headerBgView);
        addOutletSetter(*t, "setStatusLabel:", &Self::m_statusLabel);
        addOutletSetter(*t, "setIdLabel:", &Self::m_idLabel);
        addOutletSetter(*t, "setQtimeLabel:", &Self::m_qtimeLabel);
        addOutletSetter(*t, "setTextModeBtn:", &Self::m_textModeBtn);
        addOutletSetter(*t, "setSettingsBtn:", &Self::m_settingsBtn);
        pfui::addInstanceMethod<Self>(*t, "shareAction:", [](Self &self, const Args &args) {
            self.shareAction(pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
        });
        pfui::addInstanceMethod<Self>(*t, "refreshHeader",
                                      [](Self &self, const Args &) { self.refreshHeader(); });
        pfui::addInstanceMethod<Self>(*t, "reloadTableRows",
                                      [](Self &self, const Args &) { self.reloadTableRows(); });
        return t;
    }();
    return *table;
}

std::optional<std::string> DigViewController::userActivityType() const
{
    return DigActivityType;
}

std::optional<std::string> DigViewController::screenName() const
{
    return ScreenName;
}

void DigViewController::viewDidLoad()
{
    DomainViewController::viewDidLoad();
    if (auto table = tableView())
        table->sizeLastColumnToFit();
    if (auto header = m_headerBgView.lock())
        if (auto theme = currentTheme())
            header->setBackgroundColor(theme->foregroungColor());
}

std::optional<std::vector<std::string>>
DigViewController::argumentsForDomain(const std::string &domain, std::string *problem) const
{
    // The options are read anew on each call, so a choice made in the settings sheet counts from
    // the next run on.
    const std::string type
        = DigOptions::optionWithIdentifier(DigOptionType)->selectedValue()->value();
    const std::string queryClass
        = DigOptions::optionWithIdentifier(DigOptionClass)->selectedValue()->value();
    std::string server
        = DigOptions::optionWithIdentifier(DigOptionServer)->selectedValue()->value();
    if (server == DigCustomServerValue) {
        const auto custom = DigOptions::customServer();
        if (!custom) {
            server = DefaultServer;
        } else if (const auto why = DigOptions::customServerProblem(*custom)) {
            // Behind "@" dig takes anything, options included.
            if (problem)
                *problem = *why;
            return std::nullopt;
        } else {
            server = pf::str::trimWhitespaceAndNewlines(*custom);
        }
    }
    // The same name written fully qualified, which dig cannot mistake: it
    // looks a name up as given, without a search list.
    const std::string name = digReadsAsTypeOrClass(domain) ? domain + "." : domain;
    return std::vector<std::string> {"@" + server, name, type, "-c", queryClass};
}

bool DigViewController::performActionWithDomain(const std::string &domain)
{
    // dig reads "-x", "+trace" and "@server" as options, wherever they stand,
    // and ignores its arguments from a "%" on.
    std::string refusal;
    // From here on the converted name is used, not the text as typed: lookupToolArgument() has
    // trimmed it, put it into ASCII and checked its start once more after that.
    const std::optional<std::string> name = lookupToolArgument(domain, "-+@%", refusal);
    if (!name) {
        // Noted for a refused text only. The two failures further down, an unusable server and a
        // missing tool, have nothing to do with the text.
        noteTextRefused();
        displayError(errorWithDomain(DigErrorDomain, RefusedText, refusal));
        return false;
    }
    std::string problem;
    const auto arguments = argumentsForDomain(*name, &problem);
    if (!arguments) {
        displayError(errorWithDomain(DigErrorDomain, BadServer, problem));
        return false;
    }
    auto runner = m_runnerFactory ? m_runnerFactory() : nullptr;
    if (!runner) {
        displayError(
            errorWithDomain(DigErrorDomain, NoDig,
                            localizedString("The dig tool is not installed. Install the package ")
                                + DigPackage + localizedString(" to use this tab.")));
        return false;
    }
    // The completion holds the screen weakly: a run still going does not keep a closed screen
    // alive, and an outcome that comes after it is gone is dropped.
    std::weak_ptr<DigViewController> weakSelf = sharedAs<DigViewController>();
    runner->executeWithArgs(
        *arguments, [weakSelf](const pf::str::OptString &output, const pf::OptError &error) {
            if (auto self = weakSelf.lock())
                self->digDidFinish(output, error);
        });
    // True says only that the run was started. How it went arrives in digDidFinish(), which also
    // stops the progress indicator.
    return true;
}

void DigViewController::failRun(const std::string &message)
{
    displayError(errorWithDomain(DigErrorDomain, NoAnswer, message));
}

void DigViewController::digDidFinish(const pf::str::OptString &output, const pf::OptError &error)
{
    // Cleared before anything else, or rawText() would put the last run's warning under this run's
    // answer.
    m_warning.clear();
    const bool launchFailed = error && error->domain() == KRLocalService::kErrorDomain
        && error->code() == KRLocalService::kLaunchFailedCode;
    // Text on standard error alone does not make the run a failure: a parsed answer is still
    // shown, with that text as a warning, and without an answer the text helps to explain why.
    const bool warnedOnly = error && error->domain() == KRLocalService::kErrorDomain
        && error->code() == KRLocalService::kStandardErrorCode;
    // Whatever came of this run replaces the answer shown, which goes
    // first: the old and the new one (each its records and its text) are
    // never held at once. Both ends below set the rows again.
    m_rows.clear();
    m_digResponse.reset();
    std::shared_ptr<DigResponse> parsed;
    // After a failed launch the output is not parsed at all.
    if (output && !launchFailed)
        parsed = DigParser().parse(*output);
    if (parsed) {
        // A warning beside a good answer (";; Warning, ID mismatch" on
        // standard error, a malformed reply on standard output) must not
        // hide the answer, nor go unseen.
        std::vector<std::string> warnings = outputWarnings(*output);
        // The order is fixed: first the warnings found in the output, then this notice, then
        // standard error. They are joined one to a line, for the log and for rawText().
        if (answerIsTruncated(*output))
            warnings.push_back(localizedString(
                "The server cut this answer short (flag tc): records may be missing."));
        if (warnedOnly)
            warnings.push_back(pf::str::trimWhitespaceAndNewlines(error->localizedDescription()));
        m_warning = pf::str::join(warnings, "\n");
        if (!m_warning.empty())
            pf::log::info(LogCategory, "dig warned: %s", m_warning.c_str());
        setDigResponse(parsed);
        stopProgressIndicator();
        return;
    }
    // Nothing to show: the old answer goes before the alert.
    setDigResponse(nullptr);
    const bool timedOut = error && error->domain() == KRLocalService::kErrorDomain
        && error->code() == KRLocalService::kTimedOutCode;
    // The time-out must be tested first: it is also an error that is no mere warning, so the next
    // branch would show it without dig's own last line.
    if (timedOut) {
        displayError(withDigReason(*error, output));
    } else if (error && !warnedOnly) {
        displayError(*error);
    } else if (!output || launchFailed) {
        failRun(localizedString("dig printed an answer that is not text."));
    } else {
        std::string message = localizedString("dig gave no answer that could be read.");
        // Standard error goes after the output, so a ";;" comment in it is the last one and wins.
        // If neither holds such a comment, the whole error text is quoted; with no error either,
        // the general sentence stands alone.
        std::string source = *output;
        if (error)
            source += "\n" + error->localizedDescription();
        if (const auto line = lastCommentLine(source))
            message += " dig: \"" + *line + "\"";
        else if (error)
            message += " dig: \""
                + pf::str::trimWhitespaceAndNewlines(error->localizedDescription()) + "\"";
        failRun(message);
    }
    stopProgressIndicator();
}

void DigViewController::setDigResponse(std::shared_ptr<DigResponse> response)
{
    // The rows point into the response: the last one goes once they no longer do.
    const auto previous = std::exchange(m_digResponse, std::move(response));
    // The labels, the rows and the button all read m_digResponse, which is the new one by now. A
    // null response blanks the labels, empties the table and turns the text-mode button off.
    refreshHeader();
    reloadTableRows();
    if (auto button = textModeBtn())
        button->setEnabled(m_digResponse != nullptr);
}

void DigViewController::refreshHeader()
{
    // A label that is not connected is skipped. Without a response the texts are empty, so no
    // status or query id of an earlier answer stays on show.
    const auto set = [](const std::shared_ptr<pfui::TextField> &label, const std::string &text) {
        if (label)
            label->setStringValue(text);
    };
    set(statusLabel(), m_digResponse ? m_digResponse->status() : std::string());
    set(idLabel(), m_digResponse ? m_digResponse->queryId() : std::string());
    set(qtimeLabel(), m_digResponse ? m_digResponse->queryTime() : std::string());
}

void DigViewController::reloadTableRows()
{
    std::vector<DigRecordTableRow> rows;
    if (m_digResponse) {
        // The 3 is for the headings, at most one to a section. Two answers, no authority and one
        // additional record reserve 6 places and fill 5: "Answer", two records, "Additional", one
        // record. An empty section gets no heading.
        rows.reserve(m_digResponse->answer().size() + m_digResponse->authority().size()
                     + m_digResponse->additional().size() + 3);
        const std::pair<const char *, const DigResponse::RecordList *> sections[]
            = {{"Answer", &m_digResponse->answer()},
               {"Authority", &m_digResponse->authority()},
               {"Additional", &m_digResponse->additional()}};
        for (const auto &[title, records] : sections) {
            if (records->empty())
                continue;
            rows.push_back({localizedString(title), nullptr});
            // `record` has to be a reference. The row keeps the address of the shared pointer
            // inside the response's own list, so a copy would leave it pointing at a variable that
            // is gone, and the lists must not change while rows point into them.
            for (const auto &record : *records)
                rows.push_back({{}, &record});
        }
    }
    // The rows are in place before the reload, since the table gets their number, heights and
    // views from m_rows.
    m_rows = std::move(rows);
    if (auto table = tableView())
        table->reloadData();
}

std::string DigViewController::rawText() const
{
    std::string text = m_digResponse ? m_digResponse->raw() : std::string();
    // The warning is set apart from dig's own text by a blank line and a heading, so it can be
    // told from what dig printed.
    if (!m_warning.empty())
        text += "\n\n" + localizedString("dig warned:") + "\n" + m_warning;
    return text;
}

const std::shared_ptr<DigRecord> *DigViewController::recordAt(long row) const
{
    // A row out of range, a section heading and an empty record pointer all give nullptr, so
    // callers need one test only. The result points into the response and holds only until that is
    // replaced.
    if (row < 0 || row >= static_cast<long>(m_rows.size()))
        return nullptr;
    const auto *record = m_rows[std::size_t(row)].record;
    return record && *record ? record : nullptr;
}

void DigViewController::configureTableCell(DigTableCellView &cell, long row)
{
    const auto *record = recordAt(row);
    if (!record)
        return;
    if (cell.typeLabel)
        cell.typeLabel->setStringValue(std::string((*record)->type()));
    if (cell.valueLabel)
        cell.valueLabel->setStringValue(std::string((*record)->data()));
    if (cell.classLabel)
        cell.classLabel->setStringValue(std::string((*record)->queryClass()));
    if (cell.ttlLabel)
        cell.ttlLabel->setStringValue(std::to_string((*record)->ttl()));
    // The cast is null for a record of any other kind. The container is set both ways, shown or
    // hidden, so a cell used again does not keep the state of its last record; an old priority
    // left in the label is then out of sight.
    auto mx = std::dynamic_pointer_cast<DigMxRecord>(*record);
    if (mx && cell.priorityLabel)
        cell.priorityLabel->setStringValue(std::to_string(mx->priority()));
    if (cell.priorityLabelContainer)
        cell.priorityLabelContainer->setHidden(!mx);
    if (cell.bgView)
        if (auto theme = currentTheme())
            cell.bgView->setBackgroundColor(theme->foregroungColor());
}

void DigViewController::shareAction(const std::shared_ptr<pfui::Object> &sender)
{
    // The text is taken once, at the click. The controller is not kept, so a later run leaves an
    // open popover as it is.
    if (auto controller = showTextModePopover(sender))
        controller->setText(rawText());
}

long DigViewController::numberOfRows(pfui::TableView &)
{
    return static_cast<long>(m_rows.size());
}

std::any DigViewController::objectValue(pfui::TableView &, pfui::TableColumn *, long)
{
    return {};
}

double DigViewController::heightOfRow(pfui::TableView &, long row)
{
    // Section headings and rows out of range share the lower height.
    if (row >= 0 && row < static_cast<long>(m_rows.size())
        && m_rows[static_cast<std::size_t>(row)].isRecord())
        return RecordRowHeight;
    return HeaderRowHeight;
}

std::shared_ptr<pfui::View> DigViewController::viewForTableColumn(pfui::TableView &tableView,
                                                                  pfui::TableColumn *, long row)
{
    if (row < 0 || row >= static_cast<long>(m_rows.size()))
        return nullptr;
    const auto &entry = m_rows[static_cast<std::size_t>(row)];
    auto owner = sharedAs<pfui::Object>();
    if (entry.isRecord()) {
        auto cell = std::dynamic_pointer_cast<DigTableCellView>(
            tableView.makeViewWithIdentifier(CellIdentifier, owner));
        // The cell is filled through recordAt(), which looks the row up again, so `row` must be
        // the index into m_rows and not a count of records.
        if (cell)
            configureTableCell(*cell, row);
        return cell;
    }
    auto header = std::dynamic_pointer_cast<DigTableSectionHeaderView>(
        tableView.makeViewWithIdentifier(HeaderIdentifier, owner));
    if (!header)
        return nullptr;
    // Without a theme the heading still gets its title and only the colours are left alone. The
    // title was localized when the row was made.
    auto theme = currentTheme();
    if (auto field = header->textField()) {
        field->setStringValue(entry.title);
        if (theme)
            field->setTextColor(theme->primaryTextColor());
    }
    if (theme && header->bgView)
        header->bgView->setBackgroundColor(theme->foregroungColor());
    if (theme && header->separator)
        header->separator->setBackgroundColor(theme->primaryTextColor());
    return header;
}

void DigViewController::selectionDidChange(pfui::TableView &tableView)
{
    const long row = tableView.selectedRow();
    const auto *record = recordAt(row);
    // A section heading, or no row at all, ends here. That also stops a second round if
    // deselectAll() below is reported as a change of selection.
    if (!record)
        return;
    const QRectF cellFrame = tableView.frameOfCell(0, row);
    pf::OptError error;
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    auto details
        = file ? file->instantiateAs<DigDetailsViewController>(DetailsIdentifier, error) : nullptr;
    // An interface file that does not open and a controller that cannot be made end the same way:
    // a line in the log, no alert and no popover.
    if (!details) {
        pf::log::error(LogCategory, "no record details: %s",
                       error ? error->localizedDescription().c_str() : "");
        return;
    }
    auto popover = pfui::make<pfui::Popover>();
    popover->setBehavior(pfui::Popover::Behavior::Transient);
    popover->setContentViewController(details);
    auto anchor = tableView.sharedAs<pfui::View>();
    // The popover points at the row's first cell, or at the whole row when that cell has no frame.
    popover->show(cellFrame.isNull() ? tableView.rectOfRow(row) : cellFrame, anchor,
                  pfui::RectEdge::MaxY);
    if (auto text = details->textView()) {
        text->setTextContainerInset(QSizeF(10.0, 10.0));
        text->setString(std::string((*record)->data()));
    }
    // If the row stayed selected, another click on it would change no selection and so would not
    // open its details again.
    tableView.deselectAll();
}
