#!/usr/bin/env python3
"""Discovery on one machine, measured as a user meets it: commands run back to back against a
running publisher, and a domain crowded with participants.

Usage: discovery.py CORE_TOPIC [--runs N] [--participants N] [--domain D]
Prints one line per measure and exits 1 when a target is missed: no miss in any run, the first
echoed message within 0.5 s in at least 99 % of runs, every participant of a crowded domain seen.
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def percentile(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def start(cmd, env):
    return subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            stdin=subprocess.DEVNULL)


def stop(processes):
    for p in processes:
        if p.poll() is None:
            p.send_signal(signal.SIGTERM)
    deadline = time.monotonic() + 10
    for p in processes:
        try:
            p.wait(max(0.1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()


def run(cmd, env, timeout=20):
    return subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=timeout,
                          stdin=subprocess.DEVNULL)


def first_message_time(cmd, env, timeout=10.0):
    """Seconds from the start of an echo to its first document; None when none came."""
    began = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL, text=True)
    try:
        line = p.stdout.readline()
        arrived = time.monotonic() - began if line else None
        p.wait(timeout)
        return arrived
    except subprocess.TimeoutExpired:
        p.kill()
        p.wait()
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("core_topic")
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--participants", type=int, default=120)
    parser.add_argument("--domain", type=int, default=230)
    a = parser.parse_args()
    env = dict(os.environ, ROS_DOMAIN_ID=str(a.domain))
    ct = a.core_topic
    ok = True

    publisher = start([ct, "pub", "/robot_report", "core/msg/RobotReport", "{robot_state: 2}",
                       "--rate", "10", "--wait", "0.1"], env)
    try:
        time.sleep(1.0)
        misses = {"info": 0, "list": 0, "echo": 0}
        echo_times = []
        for _ in range(a.runs):
            out = run([ct, "info", "/robot_report"], env)
            misses["info"] += 0 if out.stdout.startswith("Type: core/msg/RobotReport") else 1
            out = run([ct, "list"], env)
            misses["list"] += 0 if "/robot_report" in out.stdout.split() else 1
            t = first_message_time([ct, "echo", "/robot_report", "core/msg/RobotReport",
                                    "--count", "1", "--timeout", "5"], env)
            if t is None:
                misses["echo"] += 1
            else:
                echo_times.append(t)
        for name, n in misses.items():
            print(f"{name:5} back to back: {n} misses in {a.runs} runs")
            ok = ok and n == 0
        if echo_times:
            within = sum(1 for t in echo_times if t <= 0.5) / len(echo_times)
            print(f"echo first message: p50 {percentile(echo_times, 50):.3f} s, "
                  f"p99 {percentile(echo_times, 99):.3f} s, max {max(echo_times):.3f} s, "
                  f"{within * 100:.1f} % within 0.5 s")
            ok = ok and within >= 0.99
    finally:
        stop([publisher])

    crowd_env = dict(env, ROS_DOMAIN_ID=str(a.domain + 1))
    crowd = [start([ct, "pub", f"/crowd_{i}", "core/msg/EventCore", "{}", "--rate", "1",
                    "--wait", "0.1"], crowd_env) for i in range(a.participants - 1)]
    try:
        time.sleep(10.0)
        counts = []
        for _ in range(5):
            out = run([ct, "list", "--count-topics"], crowd_env)
            counts.append(int(out.stdout.strip() or 0))
        print(f"{a.participants} participants: list --count-topics saw {counts} of "
              f"{a.participants - 1} topics")
        ok = ok and all(c == a.participants - 1 for c in counts)
    finally:
        stop(crowd)
    print("discovery: " + ("all targets met" if ok else "TARGET MISSED"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
