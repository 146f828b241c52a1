#pragma once

// Registers the widget's classes for its interface files
// ("TodayViewController", "SingleValueRow") and the platform's own.
// Idempotent and thread-safe.
void registerTidewatchInterfaceClasses();
