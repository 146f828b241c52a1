/*
 * Drives the controls as a program and a user would, then checks their values, the actions they
 * send and the pixels they draw. Input goes in through a control's own methods or through the Qt
 * widget behind it, by emitted signals and sent events. Actions are caught by handlers or by the
 * two recording responders, one used as a target and one as a superview on the responder chain.
 * The scroll bar tests ask the bar's style where its parts are, and need a rendered scroll view
 * first so that the bars have their size and range.
 */
#include <pfui/Button.h>
#include <pfui/ClipView.h>
#include <pfui/ImageView.h>
#include <pfui/Layer.h>
#include <pfui/Menu.h>
#include <pfui/ProgressIndicator.h>
#include <pfui/ScrollView.h>
#include <pfui/SearchField.h>
#include <pfui/TextField.h>
#include <pfui/TextView.h>
#include <pfui/testing/ViewRendering.h>

#include <pf/UserDefaults.h>
#include <pf/testing/CommaLocale.h>
#include <pf/testing/ProcessTemporaryDirectory.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

using pfui::make;

// Records the action messages that reach it.
class Receiver : public pfui::Responder
{
public:
    bool performAction(const std::string &action,
                       const std::shared_ptr<pfui::Object> &sender) override
    {
        // Searching backwards from index 0 can match only at the start, so this is a prefix test.
        // A refused action is not recorded.
        if (action.rfind("handled", 0) != 0)
            return false;
        actions.push_back(action);
        // The shared pointer keeps the sender alive for as long as this record does.
        senders.push_back(sender);
        return true;
    }
    std::vector<std::string> actions;
    std::vector<std::shared_ptr<pfui::Object>> senders;
};

class ReceivingView : public pfui::View
{
public:
    using pfui::View::View;
    bool performAction(const std::string &action, const std::shared_ptr<pfui::Object> &) override
    {
        // Recorded before it is accepted or refused, so a test can also see an action that passed
        // through here and found no taker.
        actions.push_back(action);
        return action == "handledByView:";
    }
    std::vector<std::string> actions;
};

// The bar's options as it gives them to its style when it paints.
QStyleOptionSlider sliderOption(const QScrollBar &bar)
{
    // Built by hand because QScrollBar keeps its own initStyleOption() protected. initFrom()
    // covers only what every widget has, such as its rectangle, palette and state; the slider's
    // values must be copied one by one.
    QStyleOptionSlider option;
    option.initFrom(&bar);
    option.subControls = QStyle::SC_All;
    option.orientation = bar.orientation();
    if (bar.orientation() == Qt::Horizontal)
        option.state |= QStyle::State_Horizontal;
    option.minimum = bar.minimum();
    option.maximum = bar.maximum();
    // Position and value are separate in Qt: during a drag with tracking switched off, the
    // position moves while the value waits for the release.
    option.sliderPosition = bar.sliderPosition();
    option.sliderValue = bar.value();
    option.singleStep = bar.singleStep();
    option.pageStep = bar.pageStep();
    option.upsideDown = bar.invertedAppearance();
    return option;
}

QRect barPart(const QScrollBar &bar, QStyle::SubControl part)
{
    // The option is taken afresh on each call, so the rectangle belongs to the bar's present
    // value. It is in the bar's own coordinates, and a caller that changes the value must ask
    // again.
    const QStyleOptionSlider option = sliderOption(bar);
    return bar.style()->subControlRect(QStyle::CC_ScrollBar, &option, part, &bar);
}

void sendMouse(QWidget &widget, QEvent::Type type, QPoint at, Qt::MouseButtons buttons)
{
    // The buttons argument is the state after the event: the left button for a press or a drag,
    // none for a release. The event is delivered before this function returns, so its effect can
    // be checked at once.
    QMouseEvent event(type, at, widget.mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A scroll view of 200 by 100 on a document far larger both ways.
std::shared_ptr<pfui::ScrollView> scrollingBothWays()
{
    auto scroll = make<pfui::ScrollView>(QRectF(0, 0, 200, 100));
    // The document exceeds the view on both axes, 400 against 200 and 1000 against 100, so both
    // bars have a range to scroll through.
    scroll->setDocumentView(make<pfui::View>(QRectF(0, 0, 400, 1000)));
    scroll->setHasVerticalScroller(true);
    scroll->setHasHorizontalScroller(true);
    return scroll;
}

// The line edit a field edits in: its own widget, or the one that covers
// it once the widget is readied for display.
QLineEdit *editorOf(const pfui::View &view)
{
    if (auto *own = dynamic_cast<QLineEdit *>(view.widget()))
        return own;
    // Polishing makes a field that was never shown build its line edit; without it the search
    // below could find nothing. The result is null for a field that does not edit, and it belongs
    // to the field's widget, so ask again after the field changes its mode.
    view.widget()->ensurePolished();
    return view.widget()->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
}

TEST(TextFields, LabelsDrawThemselvesAndFieldsEdit)
{
    auto field = make<pfui::TextField>(QRectF(0, 0, 120, 22));
    EXPECT_TRUE(field->isEditable());
    EXPECT_TRUE(field->usesEditor());
    field->setStringValue("hello");
    EXPECT_EQ(editorOf(*field)->text(), "hello");

    // Typing reaches the cell; Return sends the action.
    editorOf(*field)->setText("typed");
    emit editorOf(*field)->textEdited("typed");
    EXPECT_EQ(field->stringValue(), "typed");
    auto receiver = make<Receiver>();
    field->setTarget(receiver);
    field->setAction("handledReturn:");
    emit editorOf(*field)->returnPressed();
    EXPECT_EQ(receiver->actions, std::vector<std::string> {"handledReturn:"});
    EXPECT_EQ(receiver->senders.front(), field);

    auto label = pfui::TextField::labelWithString("Label");
    EXPECT_FALSE(label->usesEditor());
    EXPECT_EQ(label->widget()->focusPolicy(), Qt::NoFocus);
    // The factory has already fitted the label to its text, so no separate sizing step is needed
    // before its frame is compared.
    EXPECT_EQ(label->frame().size(), label->intrinsicContentSize());
    EXPECT_GT(label->intrinsicContentSize().width(), 20);
    // A label is read out by its name; made editable, it edits its text.
    EXPECT_EQ(label->widget()->accessibleName(), "Label");
    // The accessible name has to follow the value as it changes, not just be taken from the string
    // the label was made with.
    label->setStringValue("Other");
    EXPECT_EQ(label->widget()->accessibleName(), "Other");
    // What a label was given while it drew itself reaches the editor.
    label->setFont(pfui::Font::boldSystemFontOfSize(21));
    label->setAlignment(pfui::TextAlignment::Right);
    label->setBezeled(true);
    label->setEditable(true);
    EXPECT_TRUE(label->usesEditor());
    EXPECT_EQ(editorOf(*label)->text(), "Other");
    EXPECT_EQ(editorOf(*label)->font(), pfui::Font::boldSystemFontOfSize(21).toQFont());
    EXPECT_EQ(editorOf(*label)->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_TRUE(editorOf(*label)->hasFrame());
}

// Fields start editable and are turned into labels by whoever made them (an
// interface file's properties, a label's own set-up): a line edit is built
// only for a field that still edits when it is readied for display, and
// comes and goes with editing after that.
// The toolkit adopts the user's locale: a number set on a control reads
// back the same all the same.
TEST(TextFields, ANumberReadsBackInACommaLocale)
{
    const pf::testing::CommaLocale comma;
    if (!comma.get())
        GTEST_SKIP() << "no locale with a decimal comma could be made here";
    auto field = make<pfui::TextField>(QRectF(0, 0, 120, 22));
    // uselocale() switches the calling thread only and returns the locale to restore. Both the
    // write and the read happen under the comma, where locale-bound formatting would give "1,5"
    // and locale-bound parsing of "1.5" would stop at 1. The old locale is put back before the
    // checks, so that they and the later tests do not run under this one.
    const locale_t previous = uselocale(comma.get());
    field->setDoubleValue(1.5);
    const double value = field->doubleValue();
    uselocale(previous);
    EXPECT_EQ(field->stringValue(), "1.5");
    EXPECT_EQ(value, 1.5);
}

TEST(TextFields, OnlyAFieldThatEditsWhenShownBuildsALineEdit)
{
    // Unlike editorOf(), this does not polish the widget, so counting line edits never causes one
    // to be built.
    const auto lineEdits = [](const pfui::View &view) {
        return view.widget()->findChildren<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly);
    };
    auto label = make<pfui::TextField>(QRectF(0, 0, 120, 22));
    // Both flags are cleared before the widget is polished, because a field that can still be
    // edited or selected at that point would get a line edit.
    label->setEditable(false);
    label->setSelectable(false);
    label->widget()->ensurePolished();
    EXPECT_TRUE(lineEdits(*label).isEmpty());
    EXPECT_EQ(label->widget()->focusPolicy(), Qt::NoFocus);

    // Selectable only: the user may select and copy, so it takes a line edit
    // that covers the field and takes the focus for it.
    label->setStringValue("198.51.100.7");
    label->setSelectable(true);
    // A failed count must end the test here, since the next line takes the front of the list.
    ASSERT_EQ(lineEdits(*label).size(), 1);
    QLineEdit *editor = lineEdits(*label).front();
    EXPECT_EQ(editor->geometry(), label->widget()->rect());
    EXPECT_EQ(label->widget()->focusProxy(), editor);
    EXPECT_EQ(editor->text(), "198.51.100.7");
    EXPECT_TRUE(editor->isReadOnly());
    // Qt tells a hidden widget of its new size only when it shows.
    label->setFrameSize(QSizeF(200, 30));
    // Showing the widget delivers the pending resize, after which the line edit must again cover
    // the whole field, now 200 by 30.
    label->widget()->show();
    EXPECT_EQ(editor->geometry(), label->widget()->rect());
    label->widget()->hide();

    // A label again: the line edit goes, and so does the focus it took.
    label->setSelectable(false);
    EXPECT_EQ(label->widget()->focusProxy(), nullptr);
    EXPECT_EQ(label->widget()->focusPolicy(), Qt::NoFocus);
    // The line edit is hidden at once but deleted later, so the pointer may still be used here.
    EXPECT_FALSE(editor->isVisibleTo(label->widget()));
    // No event loop runs in this test, so the deferred deletion has to be delivered by hand. The
    // editor pointer must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(lineEdits(*label).isEmpty());
    EXPECT_EQ(label->widget()->accessibleName(), "198.51.100.7");
}

// Turned into a label while the user types in it, a field ends the editing
// session as if the user had left it: its delegate hears of the end.
TEST(TextFields, BecomingALabelWhileEditingEndsTheSession)
{
    // Counts both ends of the session, so that a missing end and one reported twice both show up.
    struct Listener : pfui::TextFieldDelegate
    {
        int began = 0;
        int ended = 0;
        void controlTextDidBeginEditing(pfui::Control &) override { ++began; }
        void controlTextDidEndEditing(pfui::Control &) override { ++ended; }
    };
    auto listener = std::make_shared<Listener>();
    auto field = make<pfui::TextField>(QRectF(0, 0, 120, 22));
    field->setDelegate(listener);
    QWidget *window = field->widget();
    // A line edit takes keyboard focus only inside a visible, active window, so the field's own
    // widget is shown as a window first. Where the platform still gives no focus, there is no
    // session to end and the test is skipped.
    window->show();
    QApplication::setActiveWindow(window);
    QLineEdit *editor = editorOf(*field);
    ASSERT_TRUE(editor);
    editor->setFocus();
    if (!editor->hasFocus())
        GTEST_SKIP() << "this Qt platform gives no keyboard focus to a window";
    // A real key event makes the line edit insert the text and emit its signals itself, so the
    // session begins as it would for a user.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(editor, &press);
    EXPECT_EQ(listener->began, 1);
    EXPECT_EQ(field->stringValue(), "a");

    // Clearing only the first flag would leave a selectable field, which keeps its line edit. Both
    // calls together must report the end of the session exactly once.
    field->setEditable(false);
    field->setSelectable(false);
    EXPECT_EQ(listener->ended, 1);
    window->hide();
}

// A label draws its text straight onto the window; a subclass, which may
// draw anything, through a backing of its own. Over a coloured, partly
// transparent ground, with a translucent fill and text colour, both give the
// same pixels up to rounding.
TEST(TextFields, ALabelDrawsInPlaceAsThroughItsBacking)
{
    // Adds nothing to its base: being a different class is enough to make it draw through a
    // backing, so the two fields differ in no other way.
    class OwnLabel : public pfui::TextField
    {
    public:
        using TextField::TextField;
    };
    // The label spans x from 20 to 120 and the yellow ground ends at x = 70. The first 50 points
    // of the label therefore lie over yellow and the rest over the translucent blue, which tests
    // the blending on two grounds.
    auto root = make<pfui::View>(QRectF(0, 0, 140, 60));
    root->layer()->setBackgroundColor(pfui::Color::blue().withAlphaComponent(0.7));
    auto ground = make<pfui::View>(QRectF(10, 10, 60, 40));
    ground->layer()->setBackgroundColor(pfui::Color::yellow());
    root->addSubview(ground);
    auto label = make<pfui::TextField>();
    auto own = make<OwnLabel>();
    // The explicit conversion gives both list entries the same type, without which the list's type
    // could not be deduced.
    for (const auto &field : {label, std::shared_ptr<pfui::TextField>(own)}) {
        field->setEditable(false);
        field->setSelectable(false);
        field->setBezeled(false);
        field->setStringValue("Wg 204 ms");
        field->setTextColor(pfui::Color::red().withAlphaComponent(0.8));
        field->setDrawsBackground(true);
        field->setBackgroundColor(pfui::Color::green().withAlphaComponent(0.3));
        field->setFrame(QRectF(20, 12, 100, 30));
    }
    EXPECT_TRUE(label->drawsOnlyOverInPlace());
    EXPECT_FALSE(own->drawsOnlyOverInPlace());

    root->addSubview(own);
    const QImage throughBacking = pfui::testing::renderView(*root);
    // The first field must leave before the second comes in at the same place, or the translucent
    // fill and text would be laid on twice.
    own->removeFromSuperview();
    root->addSubview(label);
    const QImage inPlace = pfui::testing::renderView(*root);
    std::string difference;
    EXPECT_TRUE(pfui::testing::imagesClose(inPlace, throughBacking, 2, &difference)) << difference;
    EXPECT_GT(pfui::testing::countPixels(inPlace, inPlace.rect(),
                                         [](QColor c) { return c.red() > 150 && c.blue() < 100; }),
              20)
        << "the text was drawn";

    label->setEditable(true);
    EXPECT_FALSE(label->drawsOnlyOverInPlace()) << "the editor draws itself";
}

TEST(TextFields, DisabledControlsSendNothing)
{
    auto field = make<pfui::TextField>();
    int sent = 0;
    field->setActionHandler([&sent](pfui::Control &) { ++sent; });
    // The result tells whether the action was sent. The second call, on a disabled field, must
    // return false and leave the count at 1.
    EXPECT_TRUE(field->sendAction());
    field->setEnabled(false);
    EXPECT_FALSE(field->sendAction());
    EXPECT_EQ(sent, 1);
}

TEST(Buttons, TogglesShowTheirAlternateImageAndSendActionsUpTheChain)
{
    auto container = make<ReceivingView>(QRectF(0, 0, 100, 100));
    auto button = make<pfui::Button>(QRectF(0, 0, 58, 58));
    container->addSubview(button);
    pfui::Image normal = pfui::Image::withSize(QSizeF(8, 8));
    pfui::Image alternate = pfui::Image::withSize(QSizeF(8, 8));
    button->setImage(normal);
    button->setAlternateImage(alternate);
    button->setButtonType(pfui::Button::ButtonType::Toggle);
    EXPECT_EQ(button->imagePosition(), pfui::Button::ImagePosition::ImageOnly);
    EXPECT_EQ(button->displayedImage(), normal);

    button->setAction("handledByView:");
    // The button has no target, so the action climbs from the button to its superview, which takes
    // it. The click also flips the state to On, and with it the image shown.
    button->performClick();
    EXPECT_EQ(button->state(), pfui::Button::On);
    EXPECT_EQ(button->displayedImage(), alternate);
    EXPECT_EQ(container->actions, std::vector<std::string> {"handledByView:"});
    button->performClick();
    EXPECT_EQ(button->state(), pfui::Button::Off);

    button->setEnabled(false);
    button->performClick();
    EXPECT_EQ(button->state(), pfui::Button::Off) << "a disabled button does not click";

    // A press and release inside clicks; a release outside does not.
    button->setEnabled(true);
    // The button is Off at this point, so the click inside turns it On.
    pfui::MouseEvent event;
    event.locationInView = QPointF(10, 10);
    button->mouseDown(event);
    button->mouseUp(event);
    EXPECT_EQ(button->state(), pfui::Button::On);
    button->mouseDown(event);
    // The button is 58 wide, so x = 90 lies past its right edge. The press was inside, but the
    // release decides, and the state stays On.
    event.locationInView = QPointF(90, 10);
    button->mouseUp(event);
    EXPECT_EQ(button->state(), pfui::Button::On);
}

TEST(Buttons, ActionMayLetGoOfItsOwnButton)
{
    // A screen that closes itself from its own button drops the last owner
    // of the button while the click is under way.
    auto container = make<pfui::View>(QRectF(0, 0, 100, 100));
    // Watches the button without owning it. Once the block below ends, the container holds the
    // only lasting reference, so removing the button from it can destroy the button.
    std::weak_ptr<pfui::Button> weak;
    std::string seen;
    {
        auto button = make<pfui::Button>(QRectF(0, 0, 40, 20));
        container->addSubview(button);
        weak = button;
        // The handler reads its captured string after it has removed the button. That works only
        // if the button and the handler stored in it both outlive the call. At 64 characters the
        // string is normally too long for the in-place buffer of std::string, so it also owns heap
        // memory.
        button->setActionHandler([&seen, note = std::string(64, 'x')](pfui::Control &control) {
            control.removeFromSuperview();
            seen = note;
        });
    }
    // The click arrives as the user's would, with no one else holding on.
    QWidget *widget = weak.lock()->widget();
    const QPointF inside(5, 5);
    QMouseEvent press(QEvent::MouseButtonPress, inside, widget->mapToGlobal(inside), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    // Both events need the widget to map their positions, so the release is built before it is
    // sent. The widget may be gone once sendEvent() returns and is not touched after that.
    QMouseEvent release(QEvent::MouseButtonRelease, inside, widget->mapToGlobal(inside),
                        Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
    EXPECT_EQ(seen, std::string(64, 'x')) << "the handler ran to its end intact";
    // Whatever kept the button alive during the click must also have let go by now.
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(container->subviews().empty());
}

TEST(ImageViews, ScalingAndAlignmentPlaceTheImage)
{
    struct Case
    {
        pfui::ImageView::Scaling scaling;
        pfui::ImageView::Alignment alignment;
        QSizeF image;
        QRectF expected;
    };
    using S = pfui::ImageView::Scaling;
    using A = pfui::ImageView::Alignment;
    // The view is 100 × 50.
    const Case cases[] = {
        {S::ProportionallyDown, A::Center, QSizeF(20, 10), QRectF(40, 20, 20, 10)},
        {S::ProportionallyDown, A::Center, QSizeF(200, 50), QRectF(0, 12.5, 100, 25)},
        {S::ProportionallyUpOrDown, A::Center, QSizeF(20, 20), QRectF(25, 0, 50, 50)},
        {S::AxesIndependently, A::Center, QSizeF(20, 20), QRectF(0, 0, 100, 50)},
        {S::None, A::TopLeft, QSizeF(20, 10), QRectF(0, 0, 20, 10)},
        {S::None, A::BottomRight, QSizeF(20, 10), QRectF(80, 40, 20, 10)},
    };
    // For example, 200 by 50 shrinks by half to 100 by 25, and centring leaves (50 - 25) / 2 =
    // 12.5 above it. A 20 by 20 image may grow by 50 / 20 = 2.5 to 50 by 50, which starts at x =
    // 25. Unscaled at the bottom right, a 20 by 10 image starts at 100 - 20 = 80 and 50 - 10 = 40.
    for (const Case &c : cases) {
        auto view = make<pfui::ImageView>(QRectF(0, 0, 100, 50));
        view->setImage(pfui::Image::withSize(c.image));
        view->setImageScaling(c.scaling);
        view->setImageAlignment(c.alignment);
        EXPECT_EQ(view->imageRect(), c.expected);
    }
    auto empty = make<pfui::ImageView>();
    // Without an image both sides are -1, not 0, so a caller has to test for it before using the
    // size in a sum.
    EXPECT_EQ(empty->intrinsicContentSize(), QSizeF(-1, -1));
}

TEST(SearchFields, ReturnCancelAndEditsSendTheAction)
{
    auto field = make<pfui::SearchField>(QRectF(0, 0, 200, 22));
    std::vector<std::string> sent;
    // Notes the field's value at the moment of each action, which shows whether the value was
    // updated before the action went out.
    field->setActionHandler([&sent](pfui::Control &c) { sent.push_back(c.stringValue()); });

    field->setStringValue("example.com");
    field->commitSearch();
    field->setStringValue("127.0.0.1");
    // Return in the editor must do the same as commitSearch(): send the action and record the
    // search.
    emit editorOf(*field)->returnPressed();
    // Repeating an earlier search sends the action again, but in the recents it moves to the front
    // and is not listed twice.
    field->setStringValue("example.com");
    field->commitSearch();
    EXPECT_EQ(sent, (std::vector<std::string> {"example.com", "127.0.0.1", "example.com"}));
    EXPECT_EQ(field->recentSearches(), (std::vector<std::string> {"example.com", "127.0.0.1"}))
        << "newest first, no duplicates";
    // Lowering the limit cuts the list at once and drops the oldest entries.
    field->setMaximumRecents(1);
    EXPECT_EQ(field->recentSearches(), std::vector<std::string> {"example.com"});

    // Cancelling empties the field first and then sends the action, so the handler sees an empty
    // string.
    field->cancelSearch();
    EXPECT_EQ(field->stringValue(), "");
    EXPECT_EQ(sent.back(), "");

    sent.clear();
    field->setSendsSearchStringImmediately(true);
    editorOf(*field)->setText("ex");
    emit editorOf(*field)->textEdited("ex");
    EXPECT_EQ(sent, std::vector<std::string> {"ex"});

    field->setSendsSearchStringImmediately(false);
    editorOf(*field)->setText("exa");
    emit editorOf(*field)->textEdited("exa");
    EXPECT_EQ(sent.size(), 1u) << "sent after a short pause";
    // The five seconds are only an upper limit: the wait ends as soon as the second action
    // arrives.
    EXPECT_TRUE(pfui::testing::processEventsUntil([&] { return sent.size() == 2; }, 5.0));

    field->setSendsWholeSearchString(true);
    emit editorOf(*field)->textEdited("exam");
    // The condition is never met, so this waits out the full half second to give a late action
    // time to appear. The wait has to be longer than the field's own pause before sending.
    pfui::testing::processEventsUntil([] { return false; }, 0.5);
    EXPECT_EQ(sent.size(), 2u) << "only Return sends the whole string";
}

TEST(SearchFields, StoredRecentsTakeInWhatOtherProgramsAddedAndStayShort)
{
    const std::string directory = pf::testing::makeProcessTemporaryDirectory("recents-test");
    ASSERT_FALSE(directory.empty());
    // Set before the defaults are used here, so that the searches land in the temporary directory.
    pf::UserDefaults::setStorageDirectory(directory);
    pf::UserDefaults &standard = pf::UserDefaults::standardUserDefaults();
    // What the file holds, as another instance of the program reads it.
    const auto onDisk = [&] {
        // A new object for the same domain reads what was stored, not what the standard defaults
        // hold in memory.
        pf::UserDefaults reader(standard.domain());
        std::vector<std::string> searches;
        // A missing key reads as an empty list. An entry that is not a string becomes "?", so it
        // makes the comparison fail and is not silently dropped.
        for (const pf::Value &entry : reader.arrayForKey("recents.test").value_or(pf::Array {}))
            searches.push_back(entry.stringIf() ? *entry.stringIf() : "?");
        return searches;
    };
    const auto commit = [](pfui::SearchField &field, const std::string &text) {
        field.setStringValue(text);
        field.commitSearch();
    };
    auto field = make<pfui::SearchField>(QRectF(0, 0, 200, 22));
    field->setRecentsAutosaveName("recents.test");
    commit(*field, "mine.test");
    {
        // Another instance, running since before, adds its own search.
        pf::UserDefaults other(standard.domain());
        // The field still remembers only its own search, so its next commit has to read the store
        // again or it would overwrite this entry.
        other.setObject("recents.test", pf::Array {"other.test", "mine.test"});
        ASSERT_TRUE(other.synchronize());
    }
    // The stored list is other, mine; the new search goes in front of it, giving third, other,
    // mine in the field and on disk alike.
    commit(*field, "third.test");
    const std::vector<std::string> all {"third.test", "other.test", "mine.test"};
    EXPECT_EQ(field->recentSearches(), all);
    EXPECT_EQ(onDisk(), all);
    {
        pf::UserDefaults other(standard.domain());
        // The order is changed as well: other now stands before third. After the removal the disk
        // must show this order, which proves that the entry was taken out of the stored list and
        // not out of the field's older copy.
        other.setObject("recents.test", pf::Array {"other.test", "third.test", "mine.test"});
        ASSERT_TRUE(other.synchronize());
    }
    field->removeRecentSearch("mine.test");
    EXPECT_EQ(onDisk(), (std::vector<std::string> {"other.test", "third.test"}));

    // A damaged list of a million entries is cut down when a field takes it.
    {
        pf::UserDefaults other(standard.domain());
        pf::Array many;
        // The entries run from host0.test to host999.test, so the first one left after the cut
        // tells which end was kept.
        for (int i = 0; i < 1000; ++i)
            many.emplace_back("host" + std::to_string(i) + ".test");
        other.setObject("recents.test", std::move(many));
        ASSERT_TRUE(other.synchronize());
    }
    // Lets the standard defaults take in the long list before the new field reads it from them.
    ASSERT_TRUE(standard.synchronize());
    auto reopened = make<pfui::SearchField>(QRectF(0, 0, 200, 22));
    // Giving the name loads the stored list and keeps its first ten entries. The next
    // synchronize() brings the shortened list to disk, where host0.test must still lead because
    // the newest searches come first.
    reopened->setRecentsAutosaveName("recents.test");
    EXPECT_EQ(reopened->recentSearches().size(), 10u);
    ASSERT_TRUE(standard.synchronize());
    EXPECT_EQ(onDisk().size(), 10u);
    EXPECT_EQ(onDisk().front(), "host0.test");
}

TEST(SearchFields, CellDrawsTheBezelAndTheEditorTheText)
{
    auto field = make<pfui::SearchField>(QRectF(0, 0, 200, 24));
    field->setStringValue("abc");
    const QImage image = pfui::testing::renderView(*field);
    // The point lies to the right of the short text and below the middle, so it shows the bezel
    // and no part of a letter.
    EXPECT_EQ(pfui::testing::pixelAt(image, {100, 20}), QColor(Qt::white)) << "white bezel";
    EXPECT_GT(pfui::testing::countPixels(image, QRect(22, 4, 60, 16),
                                         [](QColor c) { return c.value() < 100; }),
              10)
        << "dark text";
    auto cell = field->searchFieldCell();
    const QRectF bounds = field->bounds();
    // From left to right come the search button, the text and the cancel button. For these
    // rectangles the right edge is left plus width, so a strict comparison asks for a real gap
    // between neighbours.
    EXPECT_LT(cell->searchButtonRectForBounds(bounds).right(),
              cell->searchTextRectForBounds(bounds).left());
    EXPECT_GT(cell->cancelButtonRectForBounds(bounds).left(),
              cell->searchTextRectForBounds(bounds).right());
}

TEST(ProgressIndicators, ValuesStayInRangeAndAnimationStartsAndStops)
{
    auto bar = make<pfui::ProgressIndicator>(QRectF(0, 0, 100, 20));
    bar->setIndeterminate(false);
    bar->setDoubleValue(150);
    EXPECT_EQ(bar->doubleValue(), 100);
    bar->setDoubleValue(-3);
    EXPECT_EQ(bar->doubleValue(), 0);
    // Starts from the clamped 0 and not from -3, so the result is 40 rather than 37.
    bar->incrementBy(40);
    EXPECT_EQ(bar->doubleValue(), 40);
    const QImage image = pfui::testing::renderView(*bar);
    // At 40 of 100 the fill ends near x = 40 in a bar 100 wide, so x = 20 samples the filled part
    // and x = 80 the bare track.
    EXPECT_GT(pfui::testing::pixelAt(image, {20, 10}).blue(), 200) << "filled part";
    EXPECT_LT(pfui::testing::pixelAt(image, {80, 10}).alpha(), 60) << "track";

    bar->startAnimation();
    EXPECT_TRUE(bar->isAnimating());
    bar->stopAnimation();
    EXPECT_FALSE(bar->isAnimating());
    // Clearing the flag is not enough: the animation must also be gone from the layer.
    EXPECT_TRUE(bar->layer()->animationKeys().empty());
}

TEST(Menus, ItemsRunTheirHandlerTargetOrTheResponderChain)
{
    auto menu = make<pfui::Menu>("Context");
    auto viaHandler = menu->addItemWithTitle("Copy", "");
    int handled = 0;
    viaHandler->setHandler([&handled](pfui::MenuItem &) { ++handled; });
    auto viaTarget = menu->addItemWithTitle("Refresh", "handledRefresh:");
    auto receiver = make<Receiver>();
    viaTarget->setTarget(receiver);
    // This item has neither handler nor target, so its action starts at the view given to
    // performItem() and climbs to the container.
    auto viaChain = menu->addItemWithTitle("Copy value", "handledByView:");
    auto nobody = menu->addItemWithTitle("Nothing", "nobodyHasThis:");
    // A separator counts as an item, which makes five, and sits at index 4. Performing it must
    // report false.
    menu->addItem(pfui::MenuItem::separatorItem());
    EXPECT_EQ(menu->numberOfItems(), 5);
    EXPECT_EQ(menu->itemWithTitle("Refresh"), viaTarget);

    auto container = make<ReceivingView>(QRectF(0, 0, 50, 50));
    auto inner = make<pfui::View>(QRectF(0, 0, 10, 10));
    container->addSubview(inner);
    EXPECT_TRUE(menu->performItem(viaHandler, inner.get()));
    EXPECT_TRUE(menu->performItem(viaTarget, inner.get()));
    EXPECT_TRUE(menu->performItem(viaChain, inner.get()));
    EXPECT_FALSE(menu->performItem(nobody, inner.get()));
    EXPECT_FALSE(menu->performItem(menu->itemAtIndex(4), inner.get()));
    viaHandler->setEnabled(false);
    EXPECT_FALSE(menu->performItem(viaHandler, inner.get()));
    // The disabled item was performed a second time without reaching its handler, so the count is
    // still 1.
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(receiver->actions, std::vector<std::string> {"handledRefresh:"});
    // The container saw both untargeted actions but took only the first. The second was offered to
    // it and refused, and performItem() returned false.
    EXPECT_EQ(container->actions, (std::vector<std::string> {"handledByView:", "nobodyHasThis:"}));
}

TEST(ScrollViews, DocumentViewScrollsInsideTheClipView)
{
    auto scroll = make<pfui::ScrollView>(QRectF(0, 0, 200, 100));
    auto document = make<pfui::View>(QRectF(0, 0, 200, 400));
    scroll->setDocumentView(document);
    scroll->setHasVerticalScroller(true);
    EXPECT_EQ(scroll->documentView(), document);
    EXPECT_EQ(document->superview(), scroll->contentView());
    EXPECT_EQ(scroll->contentView()->superview(), scroll);
    // The offset is kept apart from the document's frame, so code that reads the frame does not
    // learn how far the view is scrolled.
    scroll->scrollToPoint(QPointF(0, 50));
    EXPECT_EQ(scroll->scrollPosition(), QPointF(0, 50));
    EXPECT_EQ(document->frame().topLeft(), QPointF(0, 0)) << "scrolling leaves the frame";
    scroll->setFrameSize(QSizeF(300, 150));
    EXPECT_EQ(scroll->frame().size(), QSizeF(300, 150));

    auto text = make<pfui::TextView>();
    // Setting another document must detach the old one from the clip view. The test's own pointer
    // keeps the old document alive for the check.
    scroll->setDocumentView(text);
    EXPECT_EQ(document->superview(), nullptr);
    EXPECT_EQ(scroll->documentView(), text);
}

TEST(ScrollViews, OverlayBarsAreThinHaveNoArrowsAndTheirHandleFollowsTheValue)
{
    const auto scroll = scrollingBothWays();
    auto *area = static_cast<QScrollArea *>(scroll->widget());
    // Rendering lays out the scroll view and gives the bars their size and range. The measurements
    // below mean nothing before that.
    pfui::testing::renderView(*scroll);
    for (QScrollBar *bar : {area->verticalScrollBar(), area->horizontalScrollBar()}) {
        const bool vertical = bar->orientation() == Qt::Vertical;
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        EXPECT_TRUE(bar->styleSheet().isEmpty());
        // The thickness of 7 is a groove of 5 with a margin of 1 on either side.
        EXPECT_EQ(bar->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, bar), 7);
        EXPECT_EQ(vertical ? bar->width() : bar->height(), 7);
        EXPECT_TRUE(barPart(*bar, QStyle::SC_ScrollBarAddLine).isEmpty());
        EXPECT_TRUE(barPart(*bar, QStyle::SC_ScrollBarSubLine).isEmpty());
        // With an empty range the handle could not move, and the comparisons below would not test
        // anything.
        ASSERT_GT(bar->maximum(), bar->minimum());

        // Along the bar: the start, the end and a step inside the groove,
        // which is the bar less a margin of 1; across it, the groove's width.
        auto along = [vertical](const QRect &r) {
            return vertical ? r.top() : r.left();
        };
        auto alongEnd = [vertical](const QRect &r) {
            return vertical ? r.bottom() : r.right();
        };
        const int length = vertical ? bar->height() : bar->width();
        bar->setValue(bar->minimum());
        const QRect first = barPart(*bar, QStyle::SC_ScrollBarSlider);
        bar->setValue((bar->minimum() + bar->maximum()) / 2);
        const QRect middle = barPart(*bar, QStyle::SC_ScrollBarSlider);
        bar->setValue(bar->maximum());
        const QRect last = barPart(*bar, QStyle::SC_ScrollBarSlider);
        EXPECT_EQ(along(first), 1);
        // The right() and bottom() of a QRect name its last pixel, one less than start plus size.
        // The bar's last pixel is length - 1, and the margin of 1 leaves length - 2.
        EXPECT_EQ(alongEnd(last), length - 2);
        EXPECT_GT(along(middle), along(first));
        EXPECT_LT(along(middle), along(last));
        EXPECT_EQ(vertical ? middle.width() : middle.height(), 5);
        EXPECT_EQ(vertical ? middle.left() : middle.top(), 1);
        EXPECT_GE(vertical ? middle.height() : middle.width(), 20);
        // The bar still stands at its maximum here, so the handle touches the end of the groove
        // and no page area is left beyond it.
        EXPECT_FALSE(barPart(*bar, QStyle::SC_ScrollBarAddPage).isValid())
            << "no page past the end";
    }
}

TEST(ScrollViews, AHugeDocumentKeepsTheHandleLongEnoughToGrab)
{
    auto scroll = make<pfui::ScrollView>(QRectF(0, 0, 200, 100));
    scroll->setDocumentView(make<pfui::View>(QRectF(0, 0, 200, 100000)));
    scroll->setHasVerticalScroller(true);
    pfui::testing::renderView(*scroll);
    QScrollBar &bar = *static_cast<QScrollArea *>(scroll->widget())->verticalScrollBar();
    // A handle in proportion to 100 of 100000 points would be less than a pixel tall, so the
    // minimum length of 20 applies.
    EXPECT_EQ(barPart(bar, QStyle::SC_ScrollBarSlider).height(), 20);
}

TEST(ScrollViews, OverlayBarsDrawATranslucentRoundedHandleOverAClearGroove)
{
    const auto scroll = scrollingBothWays();
    // Scrolling part of the way leaves clear groove both above and below the handle, which the
    // last checks sample.
    scroll->scrollToPoint(QPointF(0, 300));
    QScrollBar &bar = *static_cast<QScrollArea *>(scroll->widget())->verticalScrollBar();
    const QImage image = pfui::testing::renderView(*scroll);
    const QRect handle = barPart(bar, QStyle::SC_ScrollBarSlider);
    // The handle's rectangle is in the bar's coordinates and the image in those of the scroll
    // view, so it has to be shifted by the bar's origin.
    const QPoint origin = bar.mapTo(scroll->widget(), QPoint(0, 0));
    const QRect drawn = handle.translated(origin);
    EXPECT_TRUE(pfui::testing::colorsClose(pfui::testing::pixelAt(image, drawn.center()),
                                           QColor(0, 0, 0, 90)));
    EXPECT_TRUE(pfui::testing::colorsClose(
        pfui::testing::pixelAt(image, QPointF(drawn.center().x(), drawn.top() + 3)),
        QColor(0, 0, 0, 90)));
    // The corners are rounded off; the margin and the groove stay clear.
    EXPECT_LT(pfui::testing::pixelAt(image, drawn.topLeft()).alpha(), 45);
    EXPECT_EQ(pfui::testing::pixelAt(image, QPointF(origin.x(), drawn.center().y())).alpha(), 0);
    EXPECT_EQ(pfui::testing::pixelAt(image, QPointF(drawn.center().x(), drawn.top() - 4)).alpha(),
              0);
    EXPECT_EQ(
        pfui::testing::pixelAt(image, QPointF(drawn.center().x(), drawn.bottom() + 4)).alpha(), 0);
}

TEST(ScrollViews, OverlayBarsPageOnAClickBesideTheHandleAndFollowADrag)
{
    const auto scroll = scrollingBothWays();
    pfui::testing::renderView(*scroll);
    QScrollBar &bar = *static_cast<QScrollArea *>(scroll->widget())->verticalScrollBar();
    const QStyleOptionSlider option = sliderOption(bar);
    // Where the style jumps to the clicked place, the paging check below would not apply, so the
    // test stops here.
    ASSERT_FALSE(
        bar.style()->styleHint(QStyle::SH_ScrollBar_LeftClickAbsolutePosition, &option, &bar))
        << "this style jumps to a click instead of paging";
    bar.setValue(0);
    const QRect handle = barPart(bar, QStyle::SC_ScrollBarSlider);
    // Ten pixels past the handle lies in the page area, on the side of larger values.
    const QPoint belowHandle(handle.center().x(), handle.bottom() + 10);
    sendMouse(bar, QEvent::MouseButtonPress, belowHandle, Qt::LeftButton);
    // The release follows at once, because a bar that stays pressed goes on paging by its repeat
    // timer.
    sendMouse(bar, QEvent::MouseButtonRelease, belowHandle, Qt::NoButton);
    EXPECT_EQ(bar.value(), bar.pageStep());

    // Dragging the handle from the groove's start to its end scrolls to the
    // end; half way back, to the middle.
    bar.setValue(0);
    const QRect groove = barPart(bar, QStyle::SC_ScrollBarGroove);
    // The distance the handle can move, which corresponds to the whole range of values.
    const int travel = groove.height() - handle.height();
    const QPoint grab = handle.center();
    sendMouse(bar, QEvent::MouseButtonPress, grab, Qt::LeftButton);
    sendMouse(bar, QEvent::MouseMove, grab + QPoint(0, travel), Qt::LeftButton);
    EXPECT_EQ(bar.value(), bar.maximum());
    // The drag is measured from where it was pressed, not from the last move, so half the travel
    // means the middle and not one and a half times the way.
    sendMouse(bar, QEvent::MouseMove, grab + QPoint(0, travel / 2), Qt::LeftButton);
    // One pixel of dragging is worth about maximum / travel in value, which is the best precision
    // a drag can reach. The extra 1 covers the rounding of the integer divisions.
    EXPECT_NEAR(bar.value(), bar.maximum() / 2, bar.maximum() / travel + 1);
    sendMouse(bar, QEvent::MouseButtonRelease, grab + QPoint(0, travel / 2), Qt::NoButton);
}

TEST(TextViews, WholeStringAndSettings)
{
    auto view = make<pfui::TextView>(QRectF(0, 0, 200, 100));
    EXPECT_FALSE(view->hasString());
    view->setString("line one\nline two");
    EXPECT_EQ(view->string(), "line one\nline two");
    // Line ends, separators and spaces the editor would rewrite read back
    // as set; an edit reads back as the editor holds it.
    const std::string exact = "a,b\r\n1,2\rname\u2028next\u00a0kept";
    view->setString(exact);
    EXPECT_EQ(view->string(), exact);
    auto *editor = static_cast<QTextEdit *>(view->widget());
    QTextCursor end(editor->document());
    end.movePosition(QTextCursor::End);
    // Inserted through the document's cursor, this is an edit that setString() knows nothing of.
    // The view has to notice it and give up the exact string it kept, or the new character would
    // be missing from string().
    end.insertText(QStringLiteral("!"));
    EXPECT_EQ(view->string(), "a,b\n1,2\nname\nnext kept!");
    view->setString("line one\nline two");
    view->setEditable(false);
    view->setTextColor(pfui::Color::red());
    view->setDrawsBackground(false);
    EXPECT_FALSE(view->isEditable());
    // Switching off editing must leave selection on, so that the text can still be copied.
    EXPECT_TRUE(view->isSelectable());
    const QImage image = pfui::testing::renderView(*view);
    EXPECT_GT(pfui::testing::countPixels(image, image.rect(),
                                         [](QColor c) { return c.red() > 200 && c.green() < 80; }),
              10);
}

} // namespace
