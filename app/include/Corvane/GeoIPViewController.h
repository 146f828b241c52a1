#pragma once

#include <Corvane/DomainViewController.h>

#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMMapBoxView.h>

#include <pf/Value.h>

#include <memory>
#include <optional>
#include <string>

class GeoIPData;

// The geographic IP tab: looks up where the host name or address of the
// search field is, centres the map box on it with a pin titled with city,
// region and country, and keeps the whole reply for the details table that
// the info button opens (segue "ShowGeoIPDetails").
//
// The info button is enabled exactly while a reply is kept: every change of
// ipDetails applies that rule, starting with the first run (until then the
// button keeps the state the interface file gave it). A failed run shows
// the error and leaves the map as it was. A reply that comes after the
// screen is gone is dropped.
//
// The interface file connects "mapBoxView" and "infoBarButton" besides the
// base's outlets. Main thread only.
//
// Overridable operations after DomainViewController's, in this order:
// mapBoxView get, set; infoBarButton get, set; ipDetails get, set;
// ipDetailsDidChange.
class GeoIPViewController : public DomainViewController
{
public:
    static constexpr const char *DetailsSegueIdentifier = "ShowGeoIPDetails";

    explicit GeoIPViewController(const pfui::Coder &coder);

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    virtual std::shared_ptr<LMMapBoxView> mapBoxView() const;
    virtual void setMapBoxView(const std::shared_ptr<LMMapBoxView> &view);
    virtual std::shared_ptr<LMBarButton> infoBarButton() const;
    virtual void setInfoBarButton(const std::shared_ptr<LMBarButton> &button);
    virtual const std::optional<pf::Dictionary> &ipDetails() const;
    // Applies the rule on the info button.
    virtual void setIpDetails(std::optional<pf::Dictionary> details);
    // The info button enabled with a kept reply, disabled without.
    virtual void ipDetailsDidChange();

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    // Starts the lookup and answers true: the reply ends the run.
    bool performActionWithDomain(const std::string &domain) override;
    // Gives the details table the kept reply, or an empty one.
    void prepareForSegue(const std::shared_ptr<pfui::StoryboardSegue> &segue,
                         const std::shared_ptr<pfui::Object> &sender) override;

    // The pin title of a reply: city, then " " and region, then " " and
    // country, each only when it is text.
    static std::string pinTitle(const pf::Dictionary &reply);

    // The lookup's completion: moves the map and keeps the reply, or shows
    // the error ("Geolocalization failed" when there is neither); then the
    // run ends.
    void lookupDidFinish(const std::shared_ptr<GeoIPData> &data, const pf::OptError &error);

private:
    std::weak_ptr<LMMapBoxView> m_mapBoxView;
    std::weak_ptr<LMBarButton> m_infoBarButton;
    std::optional<pf::Dictionary> m_ipDetails;
};
