#!/usr/bin/python3
"""The page of `meridan serve` in a real headless Chromium: the items with their units, a change
of "DRAM Voltage" and the SMBus write it makes, a chart gaining points as board time runs, a
firmware check with its progress bar, and a write without the token refused. Screenshots of each
go into the work directory.

/usr/bin/python3 browser_test.py --meridan M --orveflash O --work DIR
"""
import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import time

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

WAIT_S = 60  # generous: a loaded two-core machine starts Chromium slowly


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        sys.exit(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.strip()}")
    return done.stdout


def make_capsule(orveflash, work):
    """A capsule from a board whose firmware allows a backup, as a user makes one."""
    seed = os.path.join(work, "seed")
    os.makedirs(seed)
    with open(os.path.join(seed, "board.json"), "w") as f:
        json.dump({"firmware": {"secure_flash": False, "flash": {"boot_block": "0xFF4000"}}}, f)
    image = os.path.join(work, "seed.bin")
    capsule = os.path.join(work, "board.cap")
    run([orveflash, "--board", seed, "backup", image])
    run([orveflash, "capsule", image, capsule])
    os.remove(image)
    return capsule


def start_server(meridan, board):
    server = subprocess.Popen([meridan, "serve", "--board", board, "--port", "0", "--interval", "250"],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    url = server.stdout.readline().strip()
    if not url.startswith("http://127.0.0.1:"):
        server.kill()
        sys.exit(f"meridan serve printed {url!r} first; stderr: {server.stderr.read()}")
    return server, url


def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage", "--no-first-run",
                "--disable-extensions", "--disable-background-networking", "--window-size=1280,1000"):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium's sandbox refuses to run as root
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    return webdriver.Chrome(service=service, options=options)


class Page:
    def __init__(self, driver, work):
        self.driver = driver
        self.work = work
        self.failures = []

    def wait(self, what, condition):
        try:
            return WebDriverWait(self.driver, WAIT_S, poll_frequency=0.1).until(lambda d: condition())
        except TimeoutException:
            self.shot("failed-" + what.replace(" ", "-"))
            raise AssertionError(f"timed out waiting for {what}")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def shot(self, name):
        self.driver.save_screenshot(os.path.join(self.work, name + ".png"))

    def tab(self, name):
        self.driver.find_element(By.CSS_SELECTOR, f"nav button[data-tab='{name}']").click()


def check_sensors(page):
    page.wait("the reading tiles", lambda: len(page.driver.find_elements(By.CSS_SELECTOR, ".tile")) >= 3)
    tiles = page.driver.find_elements(By.CSS_SELECTOR, ".tile")
    units = {t.find_element(By.CSS_SELECTOR, ".unit").text for t in tiles}
    assert {"°C", "RPM", "V"} <= units, f"tile units {units}"
    points = lambda: int(page.js("const c = document.querySelector('canvas[data-unit]');"
                                 "return c ? Number(c.dataset.points) : 0;"))
    page.wait("a chart with points", lambda: points() >= 2)
    first = points()
    page.wait("the chart to gain points as board time runs", lambda: points() >= first + 3)
    # The chosen sensors are kept in the page's address.
    assert "show=" in page.driver.current_url, page.driver.current_url
    page.shot("sensors")


def check_settings(page):
    page.tab("settings")
    page.wait("the items to be read", lambda: page.js("return document.getElementById('chains').dataset.loaded") == "true")
    rows = page.driver.find_elements(By.CSS_SELECTOR, ".item")
    assert len(rows) > 50, f"{len(rows)} items shown"
    chains = [h.text for h in page.driver.find_elements(By.CSS_SELECTOR, ".chain > h2")]
    assert "overclocking" in chains, chains
    row = page.driver.find_element(By.CSS_SELECTOR, ".item[data-name='DRAM Voltage']")
    assert "1000.00 mV to 1800.00 mV" in row.text, row.text
    assert "1200.00 mV (index 40)" in row.text, row.text
    # 1300.00 mV is index 60.
    page.js("const s = arguments[0].querySelector('input[type=range]'); s.value = '60';"
            "s.dispatchEvent(new Event('input'));", row)
    assert "1300.00 mV" in row.find_element(By.CSS_SELECTOR, ".shown").text
    row.find_element(By.CSS_SELECTOR, "button.apply").click()
    page.wait("the apply to answer", lambda: "applied: DONE" in row.find_element(By.CSS_SELECTOR, ".status").text)
    page.wait("the SMBus write in the board's events",
              lambda: any("write byte" in li.text for li in
                          page.driver.find_elements(By.CSS_SELECTOR, "#recent-events li.smbus")))
    page.js("arguments[0].scrollIntoView()", row)
    page.shot("settings")


def check_firmware(page, capsule):
    page.tab("firmware")
    page.wait("the build data", lambda: "ORCHID-Z900-Q-K7" in page.driver.find_element(By.ID, "build-data").text)
    page.driver.find_element(By.ID, "capsule").send_keys(capsule)
    page.driver.find_element(By.ID, "flash-check").click()
    page.wait("the check's result", lambda: page.js("return document.getElementById('flash-progress').dataset.done") == "true")
    assert page.js("return document.getElementById('flash-progress').value") == 100
    result = page.driver.find_element(By.ID, "flash-result").text
    assert "Image validation sucessfully completed." in result, result
    assert "0x00000000" in result, result
    page.shot("firmware")


def check_write_needs_token(page, url):
    page.js("sessionStorage.clear()")
    page.driver.get(url.split("#")[0] + "#tab=settings")
    page.driver.refresh()
    page.wait("the read-only notice", lambda: page.driver.find_element(By.ID, "readonly").is_displayed())
    page.wait("the items to be read", lambda: page.js("return document.getElementById('chains').dataset.loaded") == "true")
    row = page.driver.find_element(By.CSS_SELECTOR, ".item[data-name='New CPU Installed']")
    row.find_element(By.CSS_SELECTOR, "button.save").click()
    status = lambda: row.find_element(By.CSS_SELECTOR, ".status").text
    page.wait("the refusal", lambda: "refused (401)" in status())
    assert "token" in status(), status()
    page.shot("write-without-token")


def check_phone(page, url):
    page.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                {"width": 390, "height": 844, "deviceScaleFactor": 1, "mobile": True})
    widest = ("let w = [0, '']; for (const e of document.querySelectorAll('body *')) {"
              " const r = e.getBoundingClientRect(); if (r.right > w[0]) w = [r.right, e.tagName + '.' + e.className]; }"
              " return w;")
    for tab in ("sensors", "settings"):
        page.tab(tab)
        page.wait("the reading tiles", lambda: len(page.driver.find_elements(By.CSS_SELECTOR, ".tile")) >= 3)
        width = page.js("return document.documentElement.scrollWidth")
        assert width <= 390, f"the {tab} tab is {width} px wide on a phone (widest: {page.js(widest)})"
        page.shot("phone-" + tab)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--meridan", required=True)
    parser.add_argument("--orveflash", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    capsule = make_capsule(args.orveflash, args.work)
    server, url = start_server(args.meridan, os.path.join(args.work, "board"))
    driver = None
    try:
        driver = browser()
        page = Page(driver, args.work)
        driver.get(url)
        for name, check in (("sensors", lambda: check_sensors(page)),
                            ("settings", lambda: check_settings(page)),
                            ("firmware", lambda: check_firmware(page, capsule)),
                            ("write without the token", lambda: check_write_needs_token(page, url)),
                            ("phone", lambda: check_phone(page, url))):
            started = time.monotonic()
            check()
            print(f"ok: {name} ({time.monotonic() - started:.1f} s)")
        # Answers other than 2xx (a refused write, an item that is not DONE) are the API at work;
        # a script error is not.
        errors = [e for e in driver.get_log("browser") if e["level"] == "SEVERE" and e["source"] != "network"]
        assert not errors, f"the page logged errors: {errors}"
    finally:
        if driver:
            driver.quit()
        server.send_signal(signal.SIGTERM)
        code = server.wait(timeout=30)
        os.remove(capsule)
    if code != 0:
        sys.exit(f"meridan serve exited with {code} after SIGTERM: {server.stderr.read()}")
    print(f"screenshots in {args.work}")


if __name__ == "__main__":
    main()
