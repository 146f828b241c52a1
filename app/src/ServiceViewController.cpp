#include <Corvane/AppHelpers.h>
#include <Corvane/ServiceViewController.h>

#include <pf/Log.h>
#include <pfui/Font.h>

namespace {

constexpr const char *LogCategory = "ServiceViewController";
// The tools align their output with blanks and tabs: shown in a
// proportional font its columns go ragged.
constexpr double ToolTextSize = 13.0;

// A run that ends without a text to show: the tool printed bytes that are
// not UTF-8, or it could not be started at all.
bool toolCouldNotStart(const pf::OptError &error)
{
    return error && error->domain() == KRLocalService::kErrorDomain
        && error->code() == KRLocalService::kLaunchFailedCode;
}

} // namespace

ServiceViewController::ServiceViewController(const pfui::Coder &coder) : DomainViewController(coder)
{ }

pfui::MethodTable &ServiceViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("ServiceViewController", &DomainViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = ServiceViewController;
        pfui::addInstanceMethod<Self>(*t, "setTextBox:", [](Self &self, const Args &args) {
            auto box = std::dynamic_pointer_cast<LMTextBoxView>(
                pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            self.setTextBox(box);
            return box != nullptr;
        });
        pfui::addInstanceMethod<Self>(*t, "textBox", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.textBox());
        });
        pfui::addInstanceMethod<Self>(*t, "service",
                                      [](Self &self, const Args &) { return self.service(); });
        pfui::addInstanceMethod<Self>(*t, "setService:", [](Self &self, const Args &args) {
            self.setService(pfui::messageArgument<std::shared_ptr<KRLocalService>>(args, 0));
        });
        return t;
    }();
    return *table;
}

void ServiceViewController::viewDidLoad()
{
    DomainViewController::viewDidLoad();
    if (auto box = textBox(); box && box->textView())
        box->textView()->setFont(pfui::Font::monospacedFontOfSize(ToolTextSize));
}

std::shared_ptr<LMTextBoxView> ServiceViewController::textBox() const
{
    return m_textBox.lock();
}

void ServiceViewController::setTextBox(const std::shared_ptr<LMTextBoxView> &box)
{
    m_textBox = box;
}

std::shared_ptr<KRLocalService> ServiceViewController::service() const
{
    return m_service;
}

void ServiceViewController::setService(std::shared_ptr<KRLocalService> service)
{
    m_service = std::move(service);
    if (!m_service)
        return;
    // Laying text out takes about 75 ms a MiB, all on the main thread: the
    // runs of this screen keep no more than it can show at once.
    m_service->setOutputLimit(LongestShownOutput);
    // A referral's server may answer in Latin-1: its answer is shown all
    // the same, next to the registry's UTF-8.
    m_service->setOutputDecoding(KRLocalService::OutputDecoding::AnyBytes);
    // A tool that crashes, or fails with nothing printed, would otherwise
    // leave the box empty as if it had found nothing.
    m_service->setReportsFailedRuns(true);
}

std::string ServiceViewController::displayedText() const
{
    auto box = textBox();
    return box && box->textView() ? box->textView()->string() : std::string();
}

void ServiceViewController::setDisplayedText(const std::string &text)
{
    auto box = textBox();
    if (!box || !box->textView()) {
        pf::log::error(LogCategory, "screen \"%s\" has no text box", title().c_str());
        return;
    }
    box->textView()->setString(text);
}

bool ServiceViewController::performActionWithDomain(const std::string &domain)
{
    // "-hserver" would make whois ask another server: such a text never
    // reaches the tool.
    std::string refusal;
    const std::optional<std::string> argument = lookupToolArgument(domain, "-", refusal);
    if (!argument) {
        noteTextRefused();
        setDisplayedText(refusal);
        return false;
    }
    setDisplayedText("\n" + localizedString("Wait..."));
    if (service())
        executeLocalServiceWithDomain(*argument);
    else
        executeRemoteServiceWithDomain(*argument);
    return true;
}

void ServiceViewController::executeLocalServiceWithDomain(const std::string &domain)
{
    auto runner = service();
    if (!runner)
        return;
    std::weak_ptr<ServiceViewController> weakSelf = sharedAs<ServiceViewController>();
    runner->executeWithArg(
        domain, [weakSelf](const pf::str::OptString &output, const pf::OptError &error) {
            auto self = weakSelf.lock();
            if (!self)
                return;
            // A runner that reads UTF-8 only gives no text at all for other
            // bytes; left so, the box would keep the waiting text after the
            // run has ended.
            if (!output && !toolCouldNotStart(error)) {
                self->responseReceived(localizedString("The output could not be read as text."),
                                       error);
                return;
            }
            self->responseReceived(output, error);
        });
}

ServiceViewController::ResponseHandler ServiceViewController::weakResponseHandler()
{
    std::weak_ptr<ServiceViewController> weakSelf = sharedAs<ServiceViewController>();
    return [weakSelf](const std::optional<std::string> &response, const pf::OptError &error) {
        if (auto self = weakSelf.lock())
            self->responseReceived(response, error);
    };
}

void ServiceViewController::responseReceived(const std::optional<std::string> &response,
                                             const pf::OptError &error)
{
    // The line break goes before the text shown so far, the description
    // on a line of its own after it; a long output is laid out once.
    if (error) {
        std::string text = "\n" + (response ? *response : displayedText());
        if (text.back() != '\n')
            text += '\n';
        setDisplayedText(text + error->localizedDescription());
    } else if (response)
        setDisplayedText(*response);
    stopProgressIndicator();
}
