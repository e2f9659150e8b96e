"""End-to-end harness: the real Pellimar under Xvfb, driven by WebKitWebDriver."""

from .app import APP_ROOT_SELECTOR, App, IpcResult, binary_path, x11_window_titles
from .processes import HarnessError
from .testcase import PellimarTestCase
from .webdriver import Element, WebDriverError

__all__ = ["APP_ROOT_SELECTOR", "App", "Element", "HarnessError", "IpcResult", "PellimarTestCase",
           "WebDriverError", "binary_path", "x11_window_titles"]
