"""A seeded fault campaign: many whole runs of Vantrel against the simulated board, each with
random firmware, random acknowledgement and clearing delays, occasional failed status reads,
at most one lost write and at most one interrupt, checked against one invariant.

The seed is printed; CAMPAIGN_SEED=<seed> replays a campaign, CAMPAIGN_RUNS sets its length.
"""
import collections
import concurrent.futures
import itertools
import os
import random
import re
import shutil
import subprocess
import threading
import time

from support import IMAGE_SIZE, RUN_TIMEOUT, record

BLOCKS = IMAGE_SIZE // 8
# The campaign's time: its runs start until this many seconds have passed, once LEAST_RUNS are
# done. The runs under way then finish, within the test's bound.
CAMPAIGN_BUDGET = 75
LEAST_RUNS = 40
WRITES_PER_PASS = 6 * BLOCKS + 6
# Each controller's written registers, with how many writes one pass makes to each.
REGISTERS = {"01": {0x1020: BLOCKS, 0x1024: BLOCKS, 0x1120: BLOCKS, 0x1124: BLOCKS,
                    0x1034: 2 * BLOCKS + 2, 0x1134: 4},
             "23": {0x1220: BLOCKS, 0x1224: BLOCKS, 0x1320: BLOCKS, 0x1324: BLOCKS,
                    0x1234: 2 * BLOCKS + 2, 0x1334: 4}}


def campaign_seed():
    text = os.environ.get("CAMPAIGN_SEED", "")
    return int(text, 0) if text else random.SystemRandom().randrange(1 << 32)


def random_firmware(rng):
    """HEX text and the image it gives: whole images or scattered records, other record types
    mixed in, random record sizes, CR LF, LF or CR CR LF line ends. Always places at least one byte."""
    image = bytearray(b"\xff" * IMAGE_SIZE)
    lines = []
    end = rng.choice(["\r\n", "\n", "\r\r\n"])
    if rng.random() < 0.5:
        size = rng.choice([8, 16, 32])
        content = rng.randbytes(IMAGE_SIZE)
        for address in range(0, IMAGE_SIZE, size):
            lines.append(record(address, 0, content[address:address + size], end))
        image[:] = content
    else:
        for _ in range(rng.randint(1, 200)):
            size = rng.randint(1, 32)
            address = rng.randrange(IMAGE_SIZE - size + 1)
            data = rng.randbytes(size)
            lines.append(record(address, 0, data, end))
            image[address:address + size] = data
            if rng.random() < 0.05:
                lines.append(record(0, rng.choice([2, 4]), b"\x00\x10", end))
    lines.append(record(0, 1, b"", end))
    return "".join(lines), bytes(image)


def draw(rng, index):
    """One run's board and faults."""
    board_type = rng.choice([10, 10, 10, 3])
    pairs = ["01", "23"] if board_type == 10 else ["23"]
    locked = rng.random() < 0.05
    sim = {"board_type": board_type, "random_seed": rng.randrange(1 << 63),
           "random_max_delay": rng.choice([0, 3, 10, 40]),
           "random_fail_permille": rng.choice([0, 0, 5, 30])}
    if not locked:
        sim.update(status_01=0xF0, status_23=0xF0)
    total = len(pairs) * (WRITES_PER_PASS + (2 if locked else 0))
    # One interrupt in about a third of the runs: raised by the board during a write (unlock
    # writes included), or, where the board cannot raise it, sent from outside after a delay.
    interrupt = rng.random() < 0.35
    interrupt_write, interrupt_delay = rng.randint(1, total), rng.uniform(0.05, 1.0)
    if interrupt:
        sim["interrupt_at_writes"] = interrupt_write
    if rng.random() < 0.6:
        if rng.random() < 0.5:
            sim["lose_write"] = rng.randint(1, total)
        else:
            register, count = rng.choice(sorted(REGISTERS[rng.choice(pairs)].items()))
            sim["lose_write_register"] = register
            sim["lose_write"] = rng.randint(1, count + (1 if locked else 0))
    return {"index": index, "pairs": pairs, "sim": sim, "firmware": random_firmware(rng),
            "interrupt_delay": interrupt_delay if interrupt else None}


def execute(command, case, folder, host_path, extra_env, interrupt):
    """Runs one case. With `interrupt` (a function of the folder, the process and the case's
    delay, run on a thread of its own), the interrupt is sent from outside instead of by the
    board."""
    folder.mkdir(parents=True, exist_ok=True)
    text, _ = case["firmware"]
    (folder / "fw.hex").write_bytes(text.encode("ascii"))
    sim = dict(case["sim"])
    if interrupt is not None:
        sim.pop("interrupt_at_writes", None)
    env = {k: v for k, v in os.environ.items() if not k.startswith("QUELM_SIM_")}
    env.update({f"QUELM_SIM_{k.upper()}": str(v) for k, v in sim.items()})
    env.update(QUELM_SIM_TRACE=host_path(folder / "trace.txt"), QUELM_SIM_FLASH_DIR=host_path(folder))
    env.update(extra_env or {})
    with subprocess.Popen(command + ["1", "2", "3", host_path(folder / "fw.hex")], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT) as process:
        sender = None
        if interrupt is not None and case["interrupt_delay"] is not None:
            sender = threading.Thread(target=interrupt, args=(folder, process, case["interrupt_delay"]))
            sender.start()
        stdout, _ = process.communicate(timeout=RUN_TIMEOUT)
        if sender is not None:
            sender.join()
    return stdout


def kind_of(stdout):
    interrupted = re.search(rb" !!! Interrupted: (.*?)(?: at 0x[0-9A-F]{4})?\.$", stdout)
    if interrupted:
        return f"Interrupted: {interrupted.group(1).decode()}"
    found = re.search(rb" !!! (?:CH\d\.\.\d )?(.*?)(?: failed| for| at|\.)", stdout)
    if not found:
        return "no message"
    text = found.group(1).decode()
    if "write to" in text:
        where = re.search(rb"failed (.*?)(?: at 0x[0-9A-F]{4})?\.$", stdout)
        return f"{text} ({where.group(1).decode() if where else '?'})"
    return text


PAIR_COMMAND = {b"0..1": "0x1034", b"2..3": "0x1234"}


def check(case, stdout, folder, crlf, external=False):
    """The invariant. Returns (kind, problem) with problem None when the run holds it:
    - "Ok" only when no write was lost, and then every flash is exact, nothing is left raised and
      no violation was recorded;
    - otherwise " !!! " and no "Ok", with the close last;
    - after a lost write, the close right after it;
    - after an interrupt with no lost write: nothing left raised, at most one block request after
      the interrupt, and a run stopped before a block has exchanged every block before it in full,
      then withdrawn both requests."""
    _, image = case["firmware"]
    trace = folder / "trace.txt"
    if external and case["interrupt_delay"] is not None and not stdout.strip():
        # Ctrl+C before the link was open ends the program at once: then nothing but the open
        # may have reached the board. The default handler's end runs the library's clean-up at
        # exit, which notes "unload": no link operation.
        ops = [line.split(" ", 1)[1] for line in trace.read_text().splitlines()] if trace.exists() else []
        if [op for op in ops if not op.startswith(("open ", "unload"))]:
            return "ended before the link was open", f"the board saw more than the open: {ops[:3]}"
        return "ended before the link was open", None
    # A whole run's trace has some 60,000 lines and the checks of parallel runs share one Python
    # thread at a time: search the text as a whole.
    text = trace.read_text()
    tail = text[-400:].splitlines()[1 if len(text) > 400 else 0:]
    # The board's own notes of an interrupt and of its clean-up at exit are no link operations.
    tail = [op for op in (line.split(" ", 1)[1] for line in tail) if not op.startswith(("interrupt ", "unload"))]
    lost = text.count(" lost\n")
    closes = text.count(" close -> ")
    close_last = closes == 1 and tail[-1].startswith("close ")
    violations = re.findall(r"^\d+ violation (.*)$", text, re.MULTILINE)[:3] if " violation " in text else []
    ok = crlf(b"\n\n Ok")
    if lost:
        kind = kind_of(stdout)
        if b" !!! " not in stdout or ok.strip() in stdout:
            return kind, f"a write was lost, yet the output is {stdout[-160:]!r}"
        if lost != 1 or not close_last or not tail[-2].endswith(" lost"):
            return kind, f"after the lost write: {tail[-4:]}"
        if violations:
            return kind, f"violations: {violations}"
        return kind, None
    if stdout.endswith(ok) and b" !!! " not in stdout:
        for pair in case["pairs"]:
            flash = (folder / f"flash-{pair}.bin").read_bytes()
            if flash != image:
                at = next(i for i, (a, b) in enumerate(zip(flash, image)) if a != b)
                return "ok", f"flash {pair} differs first at 0x{at:04X}"
        if violations:
            return "ok", f"violations: {violations}"
        if not close_last or " raised " in tail[-1]:
            return "ok", f"the close: {tail[-2:]}"
        return "ok", None
    if b"Interrupted: " not in stdout:
        return "unexpected failure", f"no write was lost, yet the output ends {stdout[-120:]!r}"
    kind = kind_of(stdout)
    if ok.strip() in stdout:
        return kind, f"interrupted, yet the output is {stdout[-160:]!r}"
    if not close_last:
        return kind, f"the close is not the last operation: {tail[-3:]}"
    if " raised " in tail[-1]:
        return kind, f"requests raised at the close: {tail[-1]}"
    if violations:
        return kind, f"violations: {violations}"
    signalled = text.find(" interrupt ")
    if signalled >= 0 and sum(text.count(f" write {c} 0x00F2\n", signalled) for c in PAIR_COMMAND.values()) > 1:
        return kind, "more than one block request after the interrupt"
    stopped = re.search(rb"Interrupted: CH(\d\.\.\d) stopped before the block at 0x([0-9A-F]{4})\.", stdout)
    if stopped:
        command = PAIR_COMMAND[stopped.group(1)]
        requests = text.count(f" write {command} 0x00F2\n")
        if requests != int(stopped.group(2), 16) // 8:
            return kind, f"{requests} block requests before the stop at 0x{stopped.group(2).decode()}"
        control = "0x1134" if command == "0x1034" else "0x1334"
        if tail[-3:-1] != [f"write {command} 0x0000", f"write {control} 0x0000"]:
            return kind, f"not withdrawn after the interrupt: {tail[-5:]}"
    return kind, None


def run_campaign(test, command, runs, workers, host_path=str, extra_env=None, crlf=lambda b: b, interrupt=None):
    seed = campaign_seed()
    print(f"\ncampaign seed {seed} (replay with CAMPAIGN_SEED={seed}), {runs} runs", flush=True)
    rng = random.Random(seed)
    cases = [draw(rng, i) for i in range(runs)]

    def one(case):
        folder = test.dir / f"run{case['index']}"
        stdout = execute(command, case, folder, host_path, extra_env, interrupt)
        result = check(case, stdout, folder, crlf, external=interrupt is not None)
        if result[1] is None:
            shutil.rmtree(folder)  # a whole run's trace is a few megabytes
        return case, result

    tally = collections.Counter()
    problems = []
    started = time.monotonic()
    # No new run starts once the budget is spent and the least count is done: on a busy machine,
    # or in a slow build, the campaign is shorter, and it still ends inside the test's bound.
    pending = iter(cases)
    done = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=workers) as pool:
        running = {pool.submit(one, case) for case in itertools.islice(pending, workers)}
        while running:
            finished, running = concurrent.futures.wait(running, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                case, (kind, problem) = future.result()
                done += 1
                tally[kind] += 1
                if problem:
                    problems.append(f"run {case['index']} {case['sim']}: {problem}")
            within_budget = done < LEAST_RUNS or time.monotonic() - started < CAMPAIGN_BUDGET
            running |= {pool.submit(one, case) for case in itertools.islice(pending, len(finished) if within_budget else 0)}
    cut = f" (the {CAMPAIGN_BUDGET} s budget ended it)" if done < runs else ""
    print(f"runs {done} of {runs}{cut} in {time.monotonic() - started:.1f} s on {workers} workers, "
          f"Ok {tally.pop('ok', 0)}", flush=True)
    for kind, count in sorted(tally.items()):
        print(f"  {count:4d}  {kind}", flush=True)
    test.assertEqual(problems, [], f"seed {seed}")
