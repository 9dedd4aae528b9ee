"""The web chat example in headless Chromium behind the example's nginx, set up as README says for a page served by
the same site: AllowedOrigins empty, so the plug-in serves the page because its Origin is the site's own (the Host
and X-Forwarded-Proto that nginx passes). The chat scenario of test_browser runs against that set-up, and a foreign
page's upgrade, POST, beacon and null-origin request are refused there while the site's own page is served."""

import unittest

import devhost_fixture as fx
import test_browser


class OwnOriginOnly(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # test_browser's site and scenarios, with no allowed origin listed.
        cls.site = type("OwnSite", (test_browser.BrowserChat,), {"ALLOWED": ()})
        cls.site.setUpClass()

    @classmethod
    def tearDownClass(cls):
        cls.site.tearDownClass()

    def test_log_in_join_send_and_see_the_chat(self):
        scenario = self.site("test_log_in_join_send_and_see_the_chat")
        scenario.test_log_in_join_send_and_see_the_chat()


class ForeignPagesRefused(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = type("OwnSite", (test_browser.BrowserChat,), {"ALLOWED": ()})
        cls.site.setUpClass()

    @classmethod
    def tearDownClass(cls):
        cls.site.tearDownClass()

    def test_a_foreign_pages_upgrade_post_beacon_and_null_origin_are_refused(self):
        self.site("test_log_in_join_send_and_see_the_chat").run_scenario("foreign")


if __name__ == "__main__":
    fx.main()
