"""The page shell on the real program: the desktop landing route and the splash,
client routes and the error page, the theme before the first paint, and
interface zoom from the keyboard."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pellimar_e2e import PellimarTestCase  # noqa: E402

CTRL = "\ue009"

# Loads the boot page into a frame without the script that starts the app, so
# what the frame shows is what the first paint of the real page shows: only
# the boot page's own head scripts and styles have run.
BOOT_PAGE_ALONE = r"""
    const done = arguments[0];
    fetch('/').then((r) => r.text()).then((html) => {
      const frame = document.createElement('iframe');
      frame.srcdoc = html.replace(/<script>\s*\{\s*__sveltekit_[\s\S]*?<\/script>/, '');
      frame.addEventListener('load', () => {
        const d = frame.contentDocument;
        done({rootClass: d.documentElement.className,
              themeColor: d.querySelector('meta[name="theme-color"]').content,
              background: getComputedStyle(d.body).backgroundColor,
              splash: !!d.getElementById('app-splash'),
              appMounted: !!d.querySelector('[data-testid="app-root"]')});
        frame.remove();
      }, {once: true});
      document.body.appendChild(frame);
    }, (e) => done({error: String(e)}));"""


def press_ctrl(app, key):
    app.session.command("POST", "/actions", {"actions": [{"type": "key", "id": "keyboard", "actions": [
        {"type": "keyDown", "value": CTRL}, {"type": "keyDown", "value": key},
        {"type": "keyUp", "value": key}, {"type": "keyUp", "value": CTRL}]}]})


class ShellTest(PellimarTestCase):

    def test_launch_lands_on_edit_then_home_and_unknown_routes_render(self):
        self.app.wait_for_script("return !document.getElementById('app-splash')",
                                 timeout=5, message="the splash removed after mount")
        self.assertEqual(self.app.script("return location.pathname"), "/edit")
        self.assertTrue(self.app.script("return !!document.querySelector("
                                        "'[data-testid=\"app-root\"] [data-layout=\"edit\"]')"))

        # Within the same page session, a link to / shows the home page instead.
        self.app.script("""
            const a = document.createElement('a');
            a.href = '/'; a.id = 'to-home'; a.textContent = 'home';
            Object.assign(a.style, {position: 'fixed', right: '4px', top: '4px', zIndex: '2147483647'});
            document.body.appendChild(a);""")
        self.app.find("#to-home").click()
        heading = self.app.wait_for_script(
            "return location.pathname === '/' && document.querySelector('[data-testid=\"not-available-yet\"] h1')"
            "?.textContent", message="the home page at /")
        self.assertEqual(heading, "Pellimar")

        self.app.navigate("app://localhost/no-such-page")
        text = self.app.wait_for_script(
            "return document.querySelector('[data-testid=\"error-page\"]')?.innerText", message="the error page")
        self.assertEqual(self.app.title(), "404 - Pellimar")
        self.assertIn("Page not found", text)
        self.assertIn("The page you're looking for doesn't exist or has been moved.", text)

    def test_ctrl_equals_twice_zooms_the_interface(self):
        width_before = self.app.script("return innerWidth")
        press_ctrl(self.app, "=")
        press_ctrl(self.app, "=")
        self.app.wait_for_script("return localStorage.getItem('interface-zoom') === '1.2000000000000002'",
                                 timeout=5, message="the stored interface zoom")
        probe = self.app.invoke("plugin:webview|set_webview_zoom", {"value": 1.2000000000000002})
        state = self.app.script("return {css: document.documentElement.style.zoom, width: innerWidth}")
        if probe.ok:
            # The web view itself zooms: the viewport holds fewer CSS pixels, the document is not zoomed.
            self.assertEqual(state["css"], "", state)
            self.assertAlmostEqual(state["width"], width_before / 1.2, delta=2)
        else:
            # Until the host zooms its web view, the page zooms the document instead.
            self.assertIn("not available", probe.value)
            self.assertAlmostEqual(float(state["css"]), 1.2, places=6)


class DarkSystemTest(PellimarTestCase):
    # WebKitGTK reports prefers-color-scheme from the GTK theme.
    launch_env = {"GTK_THEME": "Adwaita:dark"}

    def test_theme_unset_and_system_dark_is_dark_before_first_paint(self):
        self.assertIsNone(self.app.script("return localStorage.getItem('theme')"))
        boot = self.app.async_script(BOOT_PAGE_ALONE)
        self.assertEqual(boot, {"rootClass": "dark", "themeColor": "#121417", "background": "rgb(18, 20, 23)",
                                "splash": True, "appMounted": False})
        page = self.app.script("return [document.documentElement.classList.contains('dark'),"
                               "        document.querySelector('meta[name=\"theme-color\"]').content]")
        self.assertEqual(page, [True, "#121417"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
