#!/usr/bin/python3
"""Prints every test case the suites ran, from the reports their shards wrote, one line a case.

    test_report.py REPORT_DIR

Each suite's shard writes REPORT_DIR/<suite>-<shard>.xml (GoogleTest's XML report). A line gives the result
(passed, SKIPPED or FAILED), the suite and the case; a skipped case also gives its reason, a failed one its first
message. The last line sums them up. Exits 1 when a case failed, 0 otherwise (a shard that crashed wrote no
report: CTest has already failed it).
"""

import pathlib
import sys
import xml.etree.ElementTree as ElementTree


def one_line(text, limit=300):
    text = " ".join((text or "").split())
    return text if len(text) <= limit else text[: limit - 1] + "…"


def cases(report):
    root = ElementTree.parse(report).getroot()
    for case in root.iter("testcase"):
        name = f"{case.get('classname')}.{case.get('name')}"
        failure = case.find("failure")
        if failure is None:
            failure = case.find("error")
        skipped = case.find("skipped")
        if failure is not None:
            yield "FAILED", name, one_line(failure.get("message"))
        elif case.get("result") == "skipped" or skipped is not None:
            reason = skipped.get("message") if skipped is not None else ""
            # The reason starts with the file and line of the skip; what follows is the reason itself.
            lines = (reason or "").split("\n", 1)
            yield "SKIPPED", name, one_line(lines[1] if len(lines) == 2 else lines[0])
        elif case.get("status") == "run":
            yield "passed", name, ""


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = pathlib.Path(argv[1])
    reports = sorted(folder.glob("*.xml"))
    counts = {"passed": 0, "SKIPPED": 0, "FAILED": 0}
    suites = set()
    for report in reports:
        suite = report.stem.rsplit("-", 1)[0]
        suites.add(suite)
        try:
            results = list(cases(report))
        except ElementTree.ParseError as error:
            print(f"FAILED  {suite}: unreadable report {report.name}: {error}")
            counts["FAILED"] += 1
            continue
        for result, name, detail in results:
            counts[result] += 1
            print(f"{result:<8}{suite}  {name}" + (f"  ({detail})" if detail else ""))
    print(f"test cases: {counts['passed']} passed, {counts['SKIPPED']} skipped, {counts['FAILED']} failed, "
          f"in {len(suites)} suites ({len(reports)} reports in {folder})")
    return 1 if counts["FAILED"] else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
