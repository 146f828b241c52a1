/*
 * Shows plain text in a scrollable text view loaded from an interface file. The file's outlet
 * connects the scroll view, and the text view is looked up through it on each use, so text(),
 * setText() and viewDidLoad() work only once that outlet is set.
 */
#include <Corvane/TextModeViewController.h>

#include <pfui/ClipView.h>
#include <pfui/InterfaceFile.h>

#include <pf/Log.h>

namespace {

constexpr const char *LogCategory = "TextModeViewController";
constexpr double TextInset = 10.0;

} // namespace

TextModeViewController::TextModeViewController(const pfui::Coder &coder)
    : pfui::ViewController(coder)
{ }

pfui::MethodTable &TextModeViewController::methodTable()
{
    // Made once on first use and kept until the program ends, as callers hold a reference to it.
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("TextModeViewController", &pfui::ViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = TextModeViewController;
        pfui::addInstanceMethod<Self>(*t, "setScrollView:", [](Self &self, const Args &args) {
            auto view = std::dynamic_pointer_cast<pfui::ScrollView>(
                pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0));
            self.setScrollView(view);
            // False tells the caller that the argument was not a scroll view; the outlet is then
            // empty.
            return view != nullptr;
        });
        pfui::addInstanceMethod<Self>(*t, "scrollView", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.scrollView());
        });
        pfui::addInstanceMethod<Self>(*t, "textView", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.textView());
        });
        pfui::addInstanceMethod<Self>(*t, "text",
                                      [](Self &self, const Args &) { return self.text(); });
        pfui::addInstanceMethod<Self>(*t, "setText:", [](Self &self, const Args &args) {
            self.setText(pfui::messageArgument<std::string>(args, 0));
        });
        return t;
    }();
    return *table;
}

std::shared_ptr<TextModeViewController>
TextModeViewController::fromInterfaceFile(pf::OptError &error)
{
    // Both steps report through the same error: opening the file, then instantiating its initial
    // object. The result is null if either fails.
    auto file = pfui::InterfaceFile::open(InterfaceFileName, error);
    if (!file)
        return nullptr;
    return file->instantiateAs<TextModeViewController>(file->initialObjectName(), error);
}

std::shared_ptr<pfui::ScrollView> TextModeViewController::scrollView() const
{
    // The member is a weak pointer, so this is null before the outlet is set and again after the
    // view is gone.
    return m_scrollView.lock();
}

void TextModeViewController::setScrollView(const std::shared_ptr<pfui::ScrollView> &view)
{
    m_scrollView = view;
}

std::shared_ptr<pfui::TextView> TextModeViewController::textView() const
{
    auto scroll = scrollView();
    if (!scroll)
        return nullptr;
    // The text view is the document inside the scroll view's clip view. A document of another type
    // gives null, which the callers treat like a missing view.
    return std::dynamic_pointer_cast<pfui::TextView>(scroll->contentView()->documentView());
}

std::string TextModeViewController::text() const
{
    auto view = textView();
    // An empty result can mean an empty text as well as no text view.
    return view ? view->string() : std::string();
}

void TextModeViewController::setText(const std::string &text)
{
    // Without a text view the text is not kept for later: it is logged as an error and lost.
    if (auto view = textView())
        view->setString(text);
    else
        pf::log::error(LogCategory, "no text view to show the text in");
}

void TextModeViewController::viewDidLoad()
{
    pfui::ViewController::viewDidLoad();
    // The inset keeps the text clear of the edges on all sides; it is set here because the outlets
    // are connected by the time the view has loaded.
    if (auto view = textView())
        view->setTextContainerInset(QSizeF(TextInset, TextInset));
}
