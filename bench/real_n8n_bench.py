#!/usr/bin/python3
"""The batch commands against the real n8n of the test suite, side by side in one run with what
the same work costs without wflo (its floor): one curl process making the same requests over one
connection (the listing pages alone, or the listing and one GET per workflow, or GET, PUT, GET per
pushed workflow), n8n's own `export:workflow --all`, reading and hashing the tracked files, and
`fmt --check` for `fmt`.

    /usr/bin/python3 bench/real_n8n_bench.py build/wflo [--workflows 1000,3000] [--nodes 30]
                                                        [--modified 20] [--runs 3] [--cores 0,1]

Each size in --workflows is measured in turn (the server grows to it). With --cores, the benchmark
and everything it starts (n8n, wflo, curl, sha256sum) run on those cores only.

It starts a throwaway n8n on 127.0.0.1 with tests/e2e/n8n.sh, loads the workflows through the
public API, and prints a Markdown table: the median wall time of the runs, the client's CPU (user
+ system) and peak resident set size from /usr/bin/time -v. The n8n it started is stopped at the
end, whatever happened.
"""
import argparse
import hashlib
import http.client
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
N8N_SH = os.path.join(HERE, "..", "tests", "e2e", "n8n.sh")


def workflow_doc(n, nodes):
    """The workflow shape of bench/sync_bench.cpp: a webhook, then a chain of Set nodes."""
    items = [{"parameters": {"httpMethod": "POST", "path": f"bench-{n}"}, "name": "Webhook",
              "type": "n8n-nodes-base.webhook", "typeVersion": 2, "position": [0, 0],
              "webhookId": f"bench-{n}"}]
    connections = {}
    prev = "Webhook"
    for i in range(1, nodes):
        name = f"Step {i}"
        assignments = [{"id": f"a{i}-{k}", "name": f"field_{k}",
                        "value": f"={{{{ $json.value_{k} }}}} of workflow {n}", "type": "string"}
                       for k in range(3)]
        items.append({"parameters": {"assignments": {"assignments": assignments}, "options": {}},
                      "name": name, "type": "n8n-nodes-base.set", "typeVersion": 3.4,
                      "position": [220 * i, 40 * (i % 5)], "id": f"node-{n}-{i}"})
        connections[prev] = {"main": [[{"node": name, "type": "main", "index": 0}]]}
        prev = name
    return {"name": f"Bench workflow {n}", "nodes": items, "connections": connections,
            "settings": {"executionOrder": "v1"}}


class Peer:
    def __init__(self, env):
        self.base = env["WFLO_E2E_BASE_URL"]
        self.key = env["WFLO_E2E_API_KEY"]
        self.conn = None
        self.reconnect()

    def reconnect(self):
        """A fresh connection: the server closes one left idle while a size is measured."""
        if self.conn is not None:
            self.conn.close()
        url = urllib.parse.urlsplit(self.base)
        self.conn = http.client.HTTPConnection(url.hostname, url.port, timeout=120)

    def call(self, method, path, body=None):
        headers = {"X-N8N-API-KEY": self.key, "Accept": "application/json"}
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        self.conn.request(method, "/api/v1/" + path, body=data, headers=headers)
        reply = self.conn.getresponse()
        text = reply.read()
        if reply.status >= 300:
            raise RuntimeError(f"{method} {path}: HTTP {reply.status}: {text[:300]!r}")
        return json.loads(text) if text.strip() else None


def measure(argv, cwd=None, env=None, ok_codes=(0,)):
    """Runs argv under /usr/bin/time -v: wall seconds, CPU seconds, peak MiB."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        start = time.monotonic()
        done = subprocess.run(["/usr/bin/time", "-v", "-o", report.name] + argv, cwd=cwd, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        wall = time.monotonic() - start
        cpu, peak = 0.0, 0.0
        for line in report.read().splitlines():
            line = line.strip()
            if line.startswith(("User time (seconds):", "System time (seconds):")):
                cpu += float(line.rsplit(":", 1)[1])
            elif line.startswith("Maximum resident set size (kbytes):"):
                peak = float(line.rsplit(":", 1)[1]) / 1024.0
    if done.returncode not in ok_codes:
        raise RuntimeError(f"{argv[0]} failed ({done.returncode}): {done.stderr.decode()[-2000:]}")
    return wall, cpu, peak


class Runs:
    """Median wall, median CPU and the highest peak of several runs of one row."""

    def __init__(self):
        self.rows = {}

    def add(self, label, sample):
        self.rows.setdefault(label, []).append(sample)

    def get(self, label):
        samples = self.rows[label]
        return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
                max(s[2] for s in samples))


def make_repo(root, base):
    os.makedirs(root)
    with open(os.path.join(root, "n8n.toml"), "w") as f:
        f.write('schema_version = 1\ndefault_instance = "local"\nworkflow_dir = "workflows"\n\n'
                f'[instances.local]\nbase_url = "{base}"\napi_version = "v1"\n')


def tracked_files(repo):
    out = []
    for dirpath, _, names in os.walk(os.path.join(repo, "workflows")):
        out += [os.path.join(dirpath, n) for n in names if n.endswith(".workflow.json")]
    return sorted(out)


def modify(files, stamp):
    """Changes one node parameter in each file, as a person editing it would."""
    for path in files:
        with open(path) as f:
            doc = json.load(f)
        doc["nodes"][1]["parameters"]["options"]["note"] = stamp
        with open(path, "w") as f:
            f.write(json.dumps(doc, indent=2) + "\n")


def curl_config(path, key, steps):
    """A curl config file: one request per step, over one connection (`next` between them)."""
    lines = []
    for i, (method, url, out, body) in enumerate(steps):
        if i:
            lines.append("next")
        lines += ["silent", "fail", f'header = "X-N8N-API-KEY: {key}"', 'header = "Accept: application/json"',
                  f'output = "{out}"', f'url = "{url}"']
        if method != "GET":
            lines += [f'request = "{method}"', 'header = "Content-Type: application/json"', f'data-binary = "@{body}"']
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def measure_size(opts, wflo, peer, ids, scratch, envfile):
    """Every row of the table at the server's current size; prints the table."""
    scratch = tempfile.mkdtemp(prefix=f"size-{len(ids)}.", dir=scratch)
    # The list pages the client asks for, cursors included, so the baseline asks for the same.
    page_urls, query = [], "limit=250"
    while True:
        page_urls.append(f"{peer.base}/api/v1/workflows?{query}")
        page = peer.call("GET", "workflows?" + query)
        if not page.get("nextCursor"):
            break
        query = "limit=250&cursor=" + urllib.parse.quote(page["nextCursor"], safe="")

    run_env = {"PATH": "/usr/bin:/bin", "HOME": scratch, "LANG": "C.UTF-8", "WFLO_TOKEN_LOCAL": peer.key}
    runs = Runs()
    synced = os.path.join(scratch, "synced")
    for r in range(opts.runs):
        repo = os.path.join(scratch, f"empty-{r}")
        make_repo(repo, peer.base)
        runs.add("pull_empty", measure([wflo, "--output", "text", "--quiet", "pull", "--all"], repo, run_env))
        if r == 0:
            os.rename(repo, synced)
        else:
            shutil.rmtree(repo)
    for r in range(opts.runs):
        runs.add("pull_sync", measure([wflo, "--output", "text", "--quiet", "pull", "--all"], synced, run_env))

    for r in range(opts.runs):
        out = os.path.join(scratch, f"curl-{r}")
        os.makedirs(out)
        steps = [("GET", u, os.path.join(out, f"page-{i}.json"), None) for i, u in enumerate(page_urls)]
        steps += [("GET", f"{peer.base}/api/v1/workflows/{i}", os.path.join(out, f"{i}.json"), None) for i in ids]
        curl_config(os.path.join(scratch, "pull.curl"), peer.key, steps)
        runs.add("curl_pull", measure(["curl", "--config", os.path.join(scratch, "pull.curl")]))
        shutil.rmtree(out)

    # The floor of every reader of many workflows: the listing pages alone, one curl process.
    for r in range(opts.runs):
        out = os.path.join(scratch, f"list-{r}")
        os.makedirs(out)
        steps = [("GET", u, os.path.join(out, f"page-{i}.json"), None) for i, u in enumerate(page_urls)]
        curl_config(os.path.join(scratch, "list.curl"), peer.key, steps)
        runs.add("curl_list", measure(["curl", "--config", os.path.join(scratch, "list.curl")]))
        shutil.rmtree(out)
    for r in range(opts.runs):
        runs.add("refresh", measure([wflo, "--output", "text", "--quiet", "status", "--refresh"], synced, run_env))
        runs.add("cred_refs", measure([wflo, "--output", "text", "credential", "ls", "--source", "workflow-refs"],
                                      synced, run_env))

    for r in range(opts.runs):
        out = os.path.join(scratch, f"export-{r}")
        runs.add("export", measure(["bash", N8N_SH, "cli", envfile, "export:workflow", "--all", "--separate",
                                    f"--output={out}/"]))
        shutil.rmtree(out, ignore_errors=True)

    files = tracked_files(synced)
    sidecars = [f[: -len(".workflow.json")] + ".meta.json" for f in files]
    for r in range(opts.runs):
        runs.add("status", measure([wflo, "--output", "text", "--quiet", "status"], synced, run_env))
        runs.add("hash", measure(["sha256sum"] + files + sidecars))
    # fmt rewrites files not in canonical layout: each round spoils the layout again first.
    for r in range(opts.runs):
        for path in files:
            with open(path) as f:
                doc = json.load(f)
            with open(path, "w") as f:
                f.write(json.dumps(doc, indent=4) + "\n")
        runs.add("fmt", measure([wflo, "--output", "text", "--quiet", "fmt"], synced, run_env))
        runs.add("fmt_check", measure([wflo, "--output", "text", "--quiet", "fmt", "--check"], synced, run_env,
                                      ok_codes=(0, 1)))

    # push --all of a few among the tracked files, against the same GET, PUT, GET in curl.
    step = max(1, len(files) // opts.modified)
    chosen = files[::step][: opts.modified]
    for r in range(opts.runs):
        modify(chosen, f"wflo round {r}")
        runs.add("push", measure([wflo, "--output", "text", "--quiet", "push", "--all"], synced, run_env))
        steps = []
        for i, path in enumerate(chosen):
            with open(path) as f:
                doc = json.load(f)
            doc["nodes"][1]["parameters"]["options"]["note"] = f"curl round {r}"
            body = os.path.join(scratch, f"put-{i}.json")
            with open(body, "w") as f:
                json.dump({k: doc[k] for k in ("name", "settings", "nodes", "connections")}, f)
            url = f"{peer.base}/api/v1/workflows/{doc['id']}"
            steps += [("GET", url, "/dev/null", None), ("PUT", url, "/dev/null", body), ("GET", url, "/dev/null", None)]
        curl_config(os.path.join(scratch, "push.curl"), peer.key, steps)
        runs.add("curl_push", measure(["curl", "--config", os.path.join(scratch, "push.curl")]))
        # The curl round changed the server only; pull it back so the next round starts in sync.
        subprocess.run([wflo, "--quiet", "pull", "--all"], cwd=synced, env=run_env, check=True,
                       stdout=subprocess.DEVNULL)

    n = len(ids)
    m = len(chosen)
    # title, key, floor, count, goal (at most this times the floor), the peak RSS goal in MiB
    rows = [
        ("curl: the listing pages, one connection", "curl_list", None, n, None, None),
        ("`credential ls --source workflow-refs`", "cred_refs", "curl_list", n, 1.5, 40 if n >= 3000 else None),
        ("`status --refresh`", "refresh", "curl_list", n, 1.5, None),
        ("`pull --all`, already in sync", "pull_sync", "curl_list", n, 1.25, None),
        ("`pull --all`, empty repository", "pull_empty", "curl_list", n, 1.5, None),
        ("curl: list pages, then one GET per workflow, one connection", "curl_pull", None, n, None, None),
        ("n8n `export:workflow --all --separate`", "export", "curl_pull", n, None, None),
        (f"`push --all`, {m} modified among {n:,}", "push", "curl_push", m, 0.8, None),
        (f"curl: GET, PUT, GET for each of the {m}, one after another", "curl_push", None, m, None, None),
        (f"`fmt` of {n:,} files", "fmt", "fmt_check", n, 1.5, None),
        (f"`fmt --check` of {n:,} files", "fmt_check", None, n, None, None),
        (f"`status`, {n:,} tracked files", "status", "hash", n, 1.0, None),
        (f"`sha256sum` of the {n:,} files and sidecars", "hash", None, n, None, None),
    ]
    print(f"\n| run ({n:,} workflows of {opts.nodes} nodes, n8n 2.8.4) | wall | × floor | goal | client CPU "
          "| CPU per workflow | peak RSS |")
    print("|---|---|---|---|---|---|---|")
    for title, key, base, count, goal, rss_goal in rows:
        wall, cpu, peak = runs.get(key)
        ratio = wall / runs.get(base)[0] if base else 1.0
        verdict = ""
        if goal is not None:
            verdict = f"≤ {goal}x: " + ("met" if ratio <= goal else "missed")
        if rss_goal is not None:
            verdict += f"; ≤ {rss_goal} MiB: " + ("met" if peak <= rss_goal else "missed")
        print(f"| {title} | {wall:.2f} s | {ratio:.2f} | {verdict} | {cpu:.2f} s | {cpu / count * 1000:.2f} ms "
              f"| {peak:.0f} MiB |", flush=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("wflo")
    ap.add_argument("--workflows", default="1000,3000")
    ap.add_argument("--nodes", type=int, default=30)
    ap.add_argument("--modified", type=int, default=20)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--cores", default="0,1")
    opts = ap.parse_args()
    if opts.cores:
        os.sched_setaffinity(0, {int(c) for c in opts.cores.split(",")})
    sizes = [int(n) for n in opts.workflows.split(",")]
    wflo = os.path.abspath(opts.wflo)
    scratch = tempfile.mkdtemp(prefix="wflo-real-bench.")
    envfile = os.path.join(scratch, "n8n.env")
    try:
        subprocess.run(["bash", N8N_SH, "start", envfile], check=True)
        env = dict(line.split("=", 1) for line in open(envfile).read().splitlines() if "=" in line)
        peer = Peer(env)
        ids = []
        for size in sizes:
            started = time.monotonic()
            peer.reconnect()
            for n in range(len(ids), size):
                ids.append(peer.call("POST", "workflows", workflow_doc(n, opts.nodes))["id"])
            print(f"loaded {len(ids)} workflows of {opts.nodes} nodes in {time.monotonic() - started:.1f} s",
                  file=sys.stderr)
            measure_size(opts, wflo, peer, ids, scratch, envfile)
    finally:
        subprocess.run(["bash", N8N_SH, "stop", envfile])
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
