// What the module tests do first: load the module as a browser does, start
// it, and open one page with a window of its own.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "tests/host/browser_host.h"

namespace quenta_test {

// Fills host and page; a fatal failure when any step fails (call it under
// ASSERT_NO_FATAL_FAILURE).
inline void OpenModulePage(std::unique_ptr<quenta_host::BrowserHost>& host,
                           std::unique_ptr<quenta_host::Instance>& page) {
  host = std::make_unique<quenta_host::BrowserHost>(QUENTA_MODULE_PATH);
  ASSERT_TRUE(host->loaded()) << host->load_error();
  ASSERT_EQ(host->Start(), NPERR_NO_ERROR);
  page = host->CreateInstance();
  ASSERT_TRUE(page && page->new_result() == NPERR_NO_ERROR);
  ASSERT_EQ(page->SetWindow(page->NativeWindow()), NPERR_NO_ERROR);
}

}  // namespace quenta_test
