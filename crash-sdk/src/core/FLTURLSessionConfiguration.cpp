#include "Trellis/FLTURLSessionConfiguration.h"

std::shared_ptr<FLTURLSessionConfiguration>
FLTURLSessionConfiguration::defaultSessionConfiguration()
{
    return std::make_shared<FLTURLSessionConfiguration>();
}

std::shared_ptr<FLTURLSessionConfiguration>
FLTURLSessionConfiguration::ephemeralSessionConfiguration()
{
    return std::make_shared<FLTURLSessionConfiguration>();
}

std::shared_ptr<FLTURLSessionConfiguration>
FLTURLSessionConfiguration::backgroundSessionConfiguration(const std::string &)
{
    return nullptr;
}

std::shared_ptr<FLTURLSessionConfiguration> FLTURLSessionConfiguration::copy() const
{
    // Every field goes along: a session that dropped the caller's time-outs
    // would wait longer than asked.
    return std::make_shared<FLTURLSessionConfiguration>(*this);
}
