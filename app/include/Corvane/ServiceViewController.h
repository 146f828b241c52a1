#pragma once

#include <Corvane/DomainViewController.h>

#include <Kestrane/KRLocalService.h>

#include <Lumenkit/LMTextBoxView.h>

#include <pf/Error.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The base of the screens that show a lookup tool's answer as plain text
// (whois, nslookup). A run writes the waiting text, then asks the local
// tool when the screen found one as its view loaded, else the remote
// lookup service; the answer, or the error after it, replaces the text.
// Errors go into the text, never into an alert, and the run ends normally.
//
// A local tool's output is kept up to LongestShownOutput; past it the tool
// is stopped and the text says so. Output in any character set is shown
// (see KRLocalService::OutputDecoding::AnyBytes). A tool ended by a signal,
// or one that exits with a failing status having printed nothing, is an
// error that names the signal or status.
//
// A text the tool would read as an option is refused before anything
// starts: the text box says why and the run answers false.
//
// The interface file must connect the outlet "textBox". A subclass sets
// service() in viewDidLoad() and supplies executeRemoteServiceWithDomain().
//
// Main thread. Completions hold the screen weakly: one that arrives after
// the screen is gone is dropped.
//
// Overridable operations after DomainViewController's, in this order:
// textBox get, set; service get, set; executeLocalServiceWithDomain;
// executeRemoteServiceWithDomain; responseReceived; then the override of
// performActionWithDomain.
class ServiceViewController : public DomainViewController
{
public:
    using ResponseHandler = std::function<void(const std::optional<std::string> &response,
                                               const pf::OptError &error)>;

    static constexpr std::size_t LongestShownOutput = 4 * 1024 * 1024;

    explicit ServiceViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    virtual std::shared_ptr<LMTextBoxView> textBox() const;
    virtual void setTextBox(const std::shared_ptr<LMTextBoxView> &box);
    virtual std::shared_ptr<KRLocalService> service() const;
    virtual void setService(std::shared_ptr<KRLocalService> service);
    // Runs service() with the text as its one argument; nothing without it.
    virtual void executeLocalServiceWithDomain(const std::string &domain);
    virtual void executeRemoteServiceWithDomain(const std::string &domain) = 0;
    // Shows the outcome and ends the run.
    virtual void responseReceived(const std::optional<std::string> &response,
                                  const pf::OptError &error);

    // The text box shows the tool's output in the fixed-pitch font.
    void viewDidLoad() override;
    bool performActionWithDomain(const std::string &domain) override;

protected:
    // A completion for the remote lookup that holds the screen weakly and
    // passes the outcome to responseReceived().
    ResponseHandler weakResponseHandler();

private:
    std::string displayedText() const;
    void setDisplayedText(const std::string &text);

    std::weak_ptr<LMTextBoxView> m_textBox;
    std::shared_ptr<KRLocalService> m_service;
};
