"""Runs the user's guide of README.md against a real n8n, as a person would type it.

    /usr/bin/python3 tests/e2e/guide.py <wflo-binary> <README.md>

Reads the server from WFLO_E2E_BASE_URL and WFLO_E2E_API_KEY (tests/e2e/n8n.sh start), which
must be a fresh one on 127.0.0.1. Every ```console block of the guide's sections is a session:
a line "$ command" is typed into bash on a pseudo-terminal (in a fresh folder, with `wflo` on
PATH), the lines below it are what it must print, in order. In those lines "…" stands for any
text and a line of "…" alone for any lines; runs of blanks compare as one. A prompt the
command asks at the terminal is answered with what the guide shows after it; an answer left
empty is the API key. "# exits N" at the end of a command line is its exit status (else 0). WFLO_GUIDE_SHOW=1 prints
what every command printed.
"http://localhost:5678" and "http://127.0.0.1:5678" (the guide's second instance) are replaced by
the server's address.
"""

import json
import os
import pty
import re
import select
import shutil
import signal
import struct
import sys
import tempfile
import time
import urllib.request
import fcntl
import termios

GUIDE_SECTIONS = ("Getting started", "For agents")
SHOWN_URLS = ("http://localhost:5678", "http://127.0.0.1:5678")
ANSI = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def guide_blocks(readme):
    """The console blocks of the guide's sections: [(line number, [lines])]."""
    blocks, section, block, start = [], None, None, 0
    for number, line in enumerate(open(readme, encoding="utf-8").read().split("\n"), 1):
        if block is not None:
            if line.startswith("```"):
                blocks.append((start, block))
                block = None
            else:
                block.append(line)
        elif line.startswith("## "):
            section = line[3:].strip()
        elif line.startswith("```console") and section in GUIDE_SECTIONS:
            block, start = [], number
    return blocks


def steps_of(block):
    """[(command, exit status, expected lines)] of one console block."""
    steps = []
    for line in block:
        if line.startswith("$ "):
            command = line[2:]
            status = 0
            m = re.search(r"\s+# exits (\d+)\b.*$", command)
            if m:
                status = int(m.group(1))
                command = command[: m.start()]
            steps.append([command, status, []])
        elif steps:
            steps[-1][2].append(line)
    return steps


def norm(text):
    return " ".join(text.split())


def line_matches(pattern, line):
    parts = [re.escape(norm(p)) for p in pattern.split("…")]
    return re.fullmatch(r"\s*" + r".*".join(parts) + r"\s*", norm(line)) is not None


def check_output(expected, lines):
    """None when the expected lines appear in order, else what is missing."""
    at = 0
    for pattern in expected:
        if norm(pattern) in ("", "…"):
            continue
        while at < len(lines) and not line_matches(pattern, lines[at]):
            at += 1
        if at == len(lines):
            return pattern
        at += 1
    return None


def clean(text):
    """The text as the terminal shows it: no escapes, and a carriage return starts its line over."""
    lines = ANSI.sub("", text).replace("\r\n", "\n").split("\n")
    return "\n".join(line.split("\r")[-1] for line in lines)


def run_at_terminal(command, cwd, env, expected, api_key):
    """Types `command` into bash on a pty; answers its prompts. Returns (status, output, cwd)."""
    cwd_file = os.path.join(env["HOME"], ".guide-cwd")
    script = command + '\nrc=$?; pwd > "$GUIDE_CWD_FILE"; exit $rc\n'
    pid, master = pty.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            os.execve("/bin/bash", ["bash", "--noprofile", "--norc", "-c", script], dict(env, GUIDE_CWD_FILE=cwd_file))
        finally:
            os._exit(127)
    fcntl.ioctl(master, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 200, 0, 0))
    output, answered = "", set()
    deadline = time.time() + 120
    while time.time() < deadline:
        ready, _, _ = select.select([master], [], [], 0.4)
        if ready:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            output += chunk.decode("utf-8", "replace")
            continue
        # Quiet: a prompt waits for its answer when the guide shows the prompt line.
        partial = clean(output).split("\n")[-1]
        if not partial.strip() or partial in answered:
            continue
        for line in expected:
            if norm(line).startswith(norm(partial)) and norm(partial):
                answer = norm(line)[len(norm(partial)):].strip()
                os.write(master, ((answer or api_key) + "\n").encode())
                answered.add(partial)
                break
    else:
        os.kill(pid, signal.SIGKILL)
    os.close(master)
    _, status = os.waitpid(pid, 0)
    code = os.waitstatus_to_exitcode(status)
    try:
        cwd = open(cwd_file, encoding="utf-8").read().strip() or cwd
    except OSError:
        pass
    return code, clean(output), cwd


def seed_workflow(base_url, api_key):
    """The workflow the guide finds on the server: a manual trigger and one step."""
    body = {
        "name": "Orders",
        "nodes": [
            {"parameters": {}, "name": "Start", "type": "n8n-nodes-base.manualTrigger", "typeVersion": 1, "position": [0, 0]},
            {"parameters": {}, "name": "Tidy", "type": "n8n-nodes-base.noOp", "typeVersion": 1, "position": [220, 0]},
        ],
        "connections": {"Start": {"main": [[{"node": "Tidy", "type": "main", "index": 0}]]}},
        "settings": {"executionOrder": "v1"},
    }
    request = urllib.request.Request(
        base_url + "/api/v1/workflows", data=json.dumps(body).encode(), method="POST",
        headers={"X-N8N-API-KEY": api_key, "Content-Type": "application/json"})
    with urllib.request.urlopen(request, timeout=30) as reply:
        reply.read()


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: guide.py <wflo-binary> <README.md>")
    wflo, readme = os.path.abspath(sys.argv[1]), sys.argv[2]
    base_url = os.environ["WFLO_E2E_BASE_URL"].rstrip("/")
    if not re.fullmatch(r"http://127\.0\.0\.1:\d+", base_url):
        sys.exit("guide.py: the server must be on 127.0.0.1, not " + base_url)
    api_key = os.environ["WFLO_E2E_API_KEY"]
    blocks = guide_blocks(readme)
    if not blocks:
        sys.exit("guide.py: no console blocks in the guide of " + readme)

    work = tempfile.mkdtemp(prefix="wflo-guide.")
    try:
        bindir, home = os.path.join(work, "bin"), os.path.join(work, "home")
        os.makedirs(bindir)
        os.makedirs(home)
        os.symlink(wflo, os.path.join(bindir, "wflo"))
        env = {"PATH": bindir + ":/usr/bin:/bin", "HOME": home, "LANG": "C.UTF-8", "TERM": "xterm",
               "N8N_API_KEY": api_key}
        for name in ("DBUS_SESSION_BUS_ADDRESS", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
            if name in os.environ:
                env[name] = os.environ[name]
        seed_workflow(base_url, api_key)

        cwd, failures, count = home, [], 0
        for start, block in blocks:
            for command, status, expected in steps_of(block):
                for shown in SHOWN_URLS:
                    command = command.replace(shown, base_url)
                    expected = [line.replace(shown, base_url) for line in expected]
                count += 1
                code, output, cwd = run_at_terminal(command, cwd, env, expected, api_key)
                lines = output.split("\n")
                problem = None
                if code != status:
                    problem = "exit status %d, the guide says %d" % (code, status)
                else:
                    missing = check_output(expected, lines)
                    if missing is not None:
                        problem = "no line matching: " + missing
                print("%s README.md:%d $ %s" % ("ok  " if problem is None else "FAIL", start, command), flush=True)
                if problem:
                    failures.append(command)
                    print("  " + problem, flush=True)
                if problem or os.environ.get("WFLO_GUIDE_SHOW") == "1":
                    print("  it printed:\n" + "\n".join("    | " + l for l in lines), flush=True)
        print("guide: %d commands, %d failed" % (count, len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
