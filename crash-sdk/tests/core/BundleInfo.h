#pragma once

#include "pf/MainBundle.h"

#include <utility>

// Sets the main bundle's dictionary for one test and restores the old one.
class BundleInfo
{
public:
    explicit BundleInfo(pf::Dictionary info) : m_saved(pf::MainBundle::infoDictionary())
    {
        pf::MainBundle::setInfoDictionary(std::move(info));
    }
    ~BundleInfo() { pf::MainBundle::setInfoDictionary(m_saved); }
    BundleInfo(const BundleInfo &) = delete;
    BundleInfo &operator=(const BundleInfo &) = delete;

private:
    pf::Dictionary m_saved;
};
