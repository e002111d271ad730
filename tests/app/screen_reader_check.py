#!/usr/bin/python3
"""Tidewell as a screen reader meets it over AT-SPI: every field of the main window and of a
connection window has a name, a view button toggled through its accessible action switches the
view, and the connection window's status bar is heard as its text changes.

Runs inside tests/support/with_accessibility_bus.sh (its own X server, session bus and AT-SPI
bus). Arguments: the tidewell binary and the folder of the test servers. Exit code 0 when all
holds; each failure is printed.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

FIELD_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
    pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_PASSWORD_TEXT,
    pyatspi.ROLE_LIST, pyatspi.ROLE_TABLE, pyatspi.ROLE_TREE_TABLE, pyatspi.ROLE_TREE,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_PAGE_TAB_LIST, pyatspi.ROLE_SPIN_BUTTON,
}

failures = []
heard = []  # accessible names announced by status bars, in order


def fail(text):
    failures.append(text)
    print("FAIL: " + text, flush=True)


def pump(seconds):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        while context.iteration(False):
            pass
        time.sleep(0.02)


def wait_for(predicate, seconds=20):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            value = predicate()
        except Exception:  # the tree changes under us while windows come and go
            value = None
        if value:
            return value
        pump(0.1)
    return None


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.childCount):
        try:
            child = node.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def find(root, role, name=None):
    for node in walk(root):
        if node.getRole() == role and (name is None or node.name == name) and showing(node):
            return node
    return None


def unnamed_fields(window):
    out = []
    for node in walk(window):
        if node.getRole() in FIELD_ROLES and showing(node) and not node.name.strip():
            parent = node.parent
            # Qt's own parts of a composite control (a list's cells, its header) are named by
            # the control around them.
            if parent is not None and parent.getRole() in FIELD_ROLES:
                continue
            out.append(node.getRoleName())
    return out


def on_name_change(event):
    try:
        if event.source.getRole() == pyatspi.ROLE_STATUS_BAR:
            heard.append(event.source.name)
    except Exception:
        pass


def main():
    tidewell, support = sys.argv[1], sys.argv[2]
    work = tempfile.mkdtemp(prefix="tw-atspi-")
    root = os.path.join(work, "ftp")
    runtime = os.path.join(work, "runtime")
    os.mkdir(root)
    os.mkdir(runtime, 0o700)
    with open(os.path.join(root, "hello.txt"), "w") as f:
        f.write("hello\n")

    server = subprocess.Popen(["/usr/bin/python3", os.path.join(support, "pyftpd_server.py"),
                               "--root", root], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    port = server.stdout.readline().split()[1]

    env = dict(os.environ, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
               XDG_RUNTIME_DIR=runtime, TIDEWELL_AUTO_ANSWER="1")
    program = subprocess.Popen([tidewell, os.path.join(work, "Settings.dat")], env=env)
    pyatspi.Registry.registerEventListener(on_name_change,
                                           "object:property-change:accessible-name")
    try:
        desktop = pyatspi.Registry.getDesktop(0)
        app = wait_for(lambda: next((a for a in desktop if a is not None and
                                     a.name == "tidewell"), None))
        if not app:
            fail("Tidewell never showed up on the accessibility bus")
            return
        main_window = wait_for(lambda: next((w for w in app if w.name == "Tidewell V1.0"), None))
        if not main_window:
            fail("no main window")
            return
        missing = unnamed_fields(main_window)
        if missing:
            fail("main window fields without a name: %s" % missing)

        # Fill the site in through the fields' text interfaces and press Go, as a screen
        # reader user would.
        for name, value in (("Address", "127.0.0.1"), ("Port", port), ("Login", "user"),
                            ("Password", "secret"), ("Name", "Spoken")):
            field = find(main_window, pyatspi.ROLE_TEXT, name) or \
                find(main_window, pyatspi.ROLE_PASSWORD_TEXT, name)
            if not field:
                fail("no field named %s" % name)
                return
            field.queryEditableText().setTextContents(value)
        go = find(main_window, pyatspi.ROLE_PUSH_BUTTON, "Go")
        if not go:
            fail("no Go button")
            return
        go.queryAction().doAction(0)

        window = wait_for(lambda: next((w for w in app if w.name == "Connection to Spoken"),
                                       None))
        if not window:
            fail("no connection window")
            return
        status = wait_for(lambda: find(window, pyatspi.ROLE_STATUS_BAR))
        if not status:
            fail("the connection window has no status bar")
            return
        if not wait_for(lambda: status.name == "Dir list complete!"):
            fail("the status bar reads %r, not the listing's end" % status.name)
        pump(0.5)
        if "Dir list complete!" not in heard:
            fail("no name change was heard for the status bar: %s" % heard)
        missing = unnamed_fields(window)
        if missing:
            fail("connection window fields without a name: %s" % missing)

        # A push-like button that stays pressed: Qt calls it a check box or a toggle button.
        activity = next((find(window, role, "Activity") for role in (
            pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_PUSH_BUTTON)
            if find(window, role, "Activity")), None)
        if not activity:
            fail("no Activity view button")
            return
        actions = activity.queryAction()
        names = [actions.getName(i) for i in range(actions.nActions)]
        toggle = names.index("Toggle") if "Toggle" in names else 0
        actions.doAction(toggle)
        pane = wait_for(lambda: find(window, pyatspi.ROLE_TEXT, "Activity") or
                        find(window, pyatspi.ROLE_PARAGRAPH, "Activity"))
        if not pane:
            fail("the %s action of the Activity button did not show the activity pane (%s)"
                 % (names[toggle] if names else "first", names))
    finally:
        pyatspi.Registry.deregisterEventListener(on_name_change,
                                                 "object:property-change:accessible-name")
        program.send_signal(signal.SIGTERM)
        try:
            program.wait(15)
        except subprocess.TimeoutExpired:
            program.kill()
            fail("Tidewell did not end on SIGTERM")
        server.stdin.close()
        server.wait(10)


if __name__ == "__main__":
    main()
    print("%d failure(s)" % len(failures), flush=True)
    sys.exit(1 if failures else 0)
