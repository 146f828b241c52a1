/*
 * Looks up where a domain lies and shows the answer on a map. The inherited runAction calls
 * performActionWithDomain, which clears the last reply and starts a remote lookup; lookupDidFinish
 * later moves the map, stores the reply and stops the progress indicator. The stored reply,
 * m_ipDetails, also decides whether the info button is enabled, and prepareForSegue passes it on
 * to the details table.
 */
#include <Corvane/AppHelpers.h>
#include <Corvane/GeoIPDetailsViewController.h>
#include <Corvane/GeoIPViewController.h>

#include <Kestrane/GeoIPData.h>
#include <Kestrane/KRErrors.h>
#include <Kestrane/RemoteServices.h>

#include <pf/Log.h>
#include <pfui/StoryboardSegue.h>

namespace {

constexpr const char *LogCategory = "GeoIPViewController";
constexpr const char *ScreenName = "Geo IP Tab";
constexpr long GeolocationFailedCode = 100;
constexpr const char *GeolocationFailedText = "Geolocalization failed";

} // namespace

GeoIPViewController::GeoIPViewController(const pfui::Coder &coder) : DomainViewController(coder)
{ }

pfui::MethodTable &GeoIPViewController::methodTable()
{
    static pfui::MethodTable *table = [] {
        auto *t
            = new pfui::MethodTable("GeoIPViewController", &DomainViewController::methodTable());
        using Args = pfui::MessageArguments;
        using Self = GeoIPViewController;
        auto object = [](const Args &args) {
            return pfui::messageArgument<std::shared_ptr<pfui::Object>>(args, 0);
        };
        pfui::addInstanceMethod<Self>(*t, "mapBoxView", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.mapBoxView());
        });
        pfui::addInstanceMethod<Self>(*t, "setMapBoxView:", [object](Self &self, const Args &args) {
            // A view of another class casts to null: the outlet is cleared and the answer is
            // false. The info button is treated the same way.
            auto view = std::dynamic_pointer_cast<LMMapBoxView>(object(args));
            self.setMapBoxView(view);
            return view != nullptr;
        });
        pfui::addInstanceMethod<Self>(*t, "infoBarButton", [](Self &self, const Args &) {
            return std::static_pointer_cast<pfui::Object>(self.infoBarButton());
        });
        pfui::addInstanceMethod<Self>(
            *t, "setInfoBarButton:", [object](Self &self, const Args &args) {
                auto button = std::dynamic_pointer_cast<LMBarButton>(object(args));
                self.setInfoBarButton(button);
                return button != nullptr;
            });
        // The reply crosses as a dictionary value, or a null value for none.
        pfui::addInstanceMethod<Self>(*t, "ipDetails", [](Self &self, const Args &) {
            const auto &details = self.ipDetails();
            return details ? pf::Value(*details) : pf::Value();
        });
        pfui::addInstanceMethod<Self>(*t, "setIpDetails:", [](Self &self, const Args &args) {
            // Anything but a dictionary counts as no reply. That is not the same as an empty
            // dictionary, which is a reply and enables the info button.
            const auto value = pfui::messageArgument<pf::Value>(args, 0);
            if (const pf::Dictionary *details = value.dictionaryIf())
                self.setIpDetails(*details);
            else
                self.setIpDetails(std::nullopt);
        });
        pfui::addInstanceMethod<Self>(*t, "ipDetailsDidChange",
                                      [](Self &self, const Args &) { self.ipDetailsDidChange(); });
        return t;
    }();
    return *table;
}

std::shared_ptr<LMMapBoxView> GeoIPViewController::mapBoxView() const
{
    return m_mapBoxView.lock();
}

void GeoIPViewController::setMapBoxView(const std::shared_ptr<LMMapBoxView> &view)
{
    m_mapBoxView = view;
}

std::shared_ptr<LMBarButton> GeoIPViewController::infoBarButton() const
{
    return m_infoBarButton.lock();
}

void GeoIPViewController::setInfoBarButton(const std::shared_ptr<LMBarButton> &button)
{
    m_infoBarButton = button;
}

const std::optional<pf::Dictionary> &GeoIPViewController::ipDetails() const
{
    return m_ipDetails;
}

// The way to change the reply: writing m_ipDetails directly would leave the info button in its old
// state.
void GeoIPViewController::setIpDetails(std::optional<pf::Dictionary> details)
{
    m_ipDetails = std::move(details);
    ipDetailsDidChange();
}

void GeoIPViewController::ipDetailsDidChange()
{
    if (auto button = infoBarButton())
        button->setEnabled(m_ipDetails.has_value());
}

std::optional<std::string> GeoIPViewController::userActivityType() const
{
    return GeoIPActivityType;
}

std::optional<std::string> GeoIPViewController::screenName() const
{
    // runAction puts this name in front of its suffix when it reports a started action.
    return ScreenName;
}

bool GeoIPViewController::performActionWithDomain(const std::string &domain)
{
    // Drops the old reply first, which disables the info button, so that the details of the
    // previous domain cannot be opened while this lookup runs.
    setIpDetails(std::nullopt);
    // Weak, so a pending lookup does not keep a closed screen alive; its answer is then dropped.
    std::weak_ptr<GeoIPViewController> weakSelf = sharedAs<GeoIPViewController>();
    RemoteServices::sharedInstance()->geoipOfDomain(
        domain, [weakSelf](const std::shared_ptr<GeoIPData> &data, const pf::OptError &error) {
            if (auto self = weakSelf.lock())
                self->lookupDidFinish(data, error);
        });
    // True tells runAction that work is still under way, so the progress indicator runs on until
    // lookupDidFinish stops it.
    return true;
}

void GeoIPViewController::lookupDidFinish(const std::shared_ptr<GeoIPData> &data,
                                          const pf::OptError &error)
{
    // The data alone decides between success and failure; an error that comes along with data is
    // not shown. On failure the reply stays cleared, as performActionWithDomain left it, and the
    // info button stays disabled.
    if (!data) {
        // A lookup that gives neither data nor an error still has to tell the user something,
        // hence the general error with code 100.
        displayError(error ? *error
                           : errorWithDomain(pf::kCocoaErrorDomain, GeolocationFailedCode,
                                             std::string(GeolocationFailedText)));
    } else {
        if (auto map = mapBoxView())
            map->updateLocation(data->latitude, data->longitude, pinTitle(data->otherInfo));
        else
            pf::log::error(LogCategory, "the geographic IP screen has no map box");
        // Stored even if there is no map to move, so the details can still be opened.
        setIpDetails(data->otherInfo);
    }
    // Reached on both paths. Without it m_actionInProgress would stay set, and runAction would
    // refuse further lookups.
    stopProgressIndicator();
}

// Joins the parts with spaces, in the order city, region, country: Lyon, Rhone and France give
// "Lyon Rhone France". A part that is missing or is not text is left out.
std::string GeoIPViewController::pinTitle(const pf::Dictionary &reply)
{
    std::string title;
    if (const std::string *city = reply.get("city").stringIf())
        title = *city;
    for (const char *key : {"region", "country"})
        if (const std::string *part = reply.get(key).stringIf())
            title += " " + *part;
    return title;
}

void GeoIPViewController::prepareForSegue(const std::shared_ptr<pfui::StoryboardSegue> &segue,
                                          const std::shared_ptr<pfui::Object> &sender)
{
    DomainViewController::prepareForSegue(segue, sender);
    // Other segues, and a null one, get no more than the base class's handling above.
    if (!segue || segue->identifier() != DetailsSegueIdentifier)
        return;
    auto details
        = std::dynamic_pointer_cast<GeoIPDetailsViewController>(segue->destinationController());
    if (!details) {
        pf::log::error(LogCategory, "segue \"%s\" does not lead to the details table",
                       DetailsSegueIdentifier);
        return;
    }
    // Passes a copy, so a later lookup does not change an open details table. Without a reply the
    // copy is empty and the table has no rows.
    details->setDetails(m_ipDetails.value_or(pf::Dictionary()));
}
