#pragma once

#include <Corvane/DomainViewController.h>
#include <Corvane/PingResponse.h>
#include <Corvane/PingStat.h>

#include <Kestrane/Pinger.h>
#include <Kestrane/PingerDelegate.h>

#include <Lumenkit/LMBarButton.h>
#include <Lumenkit/LMLineGraphBoxView.h>

#include <pfui/ArrayController.h>
#include <pfui/Button.h>
#include <pfui/CollectionView.h>
#include <pfui/TableView.h>

#include <memory>
#include <optional>
#include <string>

// The ping tab: pings the host of the search field with the five options
// stored by the options sheet and follows the run: twelve statistics cells
// (a grid bound to "statistics"), one response row per reply or unexpected
// packet (a table bound to "responses", newest first), a live graph of the
// round-trip times, and at the end the rows coloured against the average.
// The stop button and the menu's Stop end a run; the text-mode button shows
// the run as CSV.
//
// A start the engine refuses (a wait above the timeout) ends the run at
// once with an alert naming both. Before the first run there is no engine:
// stop and text mode then do nothing. The screen owns the engine of the last
// run (its timer keeps a running one alive): replacing or destroying the
// screen stops it and clears its delegate first, so no callback of an old
// engine reaches the screen.
//
// The interface file connects, besides the base's outlets: "graphBoxView",
// "stopBarButton", "textModeBtn", "settingsBarButton", "statsCollectionView",
// "statisticsController", "responsesTableView", "responsesController".
// Main thread only.
class PingViewController : public DomainViewController,
                           public PingerDelegate,
                           public pfui::TableViewDelegate
{
public:
    static constexpr const char *StatsItemIdentifier = "StatsItemPrototype";

    explicit PingViewController(const pfui::Coder &coder);
    ~PingViewController() override;

    static pfui::MethodTable &methodTable();
    pfui::MethodTable &classMethodTable() const override { return methodTable(); }

    std::shared_ptr<LMLineGraphBoxView> graphBoxView() const { return m_graphBoxView.lock(); }
    std::shared_ptr<LMBarButton> stopBarButton() const { return m_stopBarButton.lock(); }
    std::shared_ptr<pfui::Button> textModeBtn() const { return m_textModeBtn.lock(); }
    std::shared_ptr<LMBarButton> settingsBarButton() const { return m_settingsBarButton.lock(); }
    std::shared_ptr<pfui::CollectionView> statsCollectionView() const
    {
        return m_statsCollectionView.lock();
    }
    // Gives the grid the "StatsItemPrototype" items of the interface file.
    void setStatsCollectionView(const std::shared_ptr<pfui::CollectionView> &view);
    std::shared_ptr<pfui::ArrayController> statisticsController() const
    {
        return m_statisticsController.lock();
    }
    std::shared_ptr<pfui::TableView> responsesTableView() const
    {
        return m_responsesTableView.lock();
    }
    std::shared_ptr<pfui::ArrayController> responsesController() const
    {
        return m_responsesController.lock();
    }
    // The arrays the controllers arrange (shared with them).
    const std::shared_ptr<pfui::ArrayController::Content> &statistics() const
    {
        return m_statistics;
    }
    const std::shared_ptr<pfui::ArrayController::Content> &responses() const { return m_responses; }
    std::shared_ptr<PingStat> stat(PingStatType type) const;
    std::shared_ptr<PingResponse> response(std::size_t index) const;
    const std::shared_ptr<Pinger> &pinger() const { return m_pinger; }

    std::optional<std::string> userActivityType() const override;
    std::optional<std::string> screenName() const override;
    void viewDidLoad() override;
    // Starts a run; false (and an alert) when the engine refuses the options.
    bool performActionWithDomain(const std::string &domain) override;
    // Stop while running; nothing else is enabled here.
    bool validateMenuItem(const std::shared_ptr<pfui::MenuItem> &item) override;
    virtual void stopAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void shareAction(const std::shared_ptr<pfui::Object> &sender);
    virtual void pingEnd();

    // The statistics cells and response rows.
    void loadBaseStats();
    void setStatText(const std::string &text, const std::optional<std::string> &unit,
                     PingStatType type);
    void setStatMilliseconds(double milliseconds, PingStatType type);
    void setStatInteger(long long value, PingStatType type);
    void reloadStatistics();
    void removeAllResponses();
    void addPingResponse(const std::string &address, long long number, double milliseconds);
    void addPingResponseError(const std::string &message);
    void reloadResponsesColor();

    // "%.2f" below 100, "%.1f" from 100 on (a full stop in any locale).
    static std::string millisecondText(double milliseconds);

    // Response rows cannot be selected.
    bool shouldSelectRow(pfui::TableView &tableView, long row) override;

    // The engine's reports.
    void didStartWithAddress(Pinger &pinger, const std::string &address) override;
    void didFailWithError(Pinger &pinger, const pf::Error &error) override;
    void pingerDidFinish(Pinger &pinger) override;
    void didSendPingPacket(Pinger &pinger, const std::shared_ptr<PingPacket> &packet) override;
    void didFailToSendPingPacket(Pinger &pinger, const std::shared_ptr<PingPacket> &packet,
                                 const pf::Error &error) override;
    void didReceivePingResponsePacket(Pinger &pinger,
                                      const std::shared_ptr<PingPacket> &packet) override;
    void pingerDidReceiveUnexpectedPingPacket(Pinger &pinger) override;

private:
    void dropPinger();
    std::shared_ptr<LMLineGraphView> graph() const;

    std::weak_ptr<LMLineGraphBoxView> m_graphBoxView;
    std::weak_ptr<LMBarButton> m_stopBarButton;
    std::weak_ptr<pfui::Button> m_textModeBtn;
    std::weak_ptr<LMBarButton> m_settingsBarButton;
    std::weak_ptr<pfui::CollectionView> m_statsCollectionView;
    std::weak_ptr<pfui::ArrayController> m_statisticsController;
    std::shared_ptr<pfui::ArrayController::Content> m_statistics;
    std::weak_ptr<pfui::TableView> m_responsesTableView;
    std::weak_ptr<pfui::ArrayController> m_responsesController;
    std::shared_ptr<pfui::ArrayController::Content> m_responses;
    std::shared_ptr<Pinger> m_pinger;
    // The graph box's title from the interface file, shown while a run has
    // no address yet.
    std::string m_graphTitle;
};
