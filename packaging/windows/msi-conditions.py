#!/usr/bin/env python3
"""Writes what wixl cannot express into an MSI it built:

  msi-conditions.py PACKAGE.msi WORKDIR

- the install conditions of the route components (Component table,
  Condition column), chosen by the ROUTE property at install time:
    RoutePolicy*  ROUTE="policy"
    RouteStore*   ROUTE="store"
    RouteFirefox  ROUTE="policy" OR ROUTE="store"
  each also true while the product is removed (REMOVE="ALL");
- ROUTE among the secure properties (SecureCustomProperties), so that
  the value given on the command line reaches the elevated part of a
  per-machine installation;
- the upgrade of the same version (Upgrade table, VersionMaxInclusive), so
  that a package built again with the same serial replaces the installed
  one instead of standing beside it.

The tables go out with msiinfo and back in with msibuild as IDT files (its
SQL cannot hold the double quotes of a condition).
"""
import os
import subprocess
import sys

VERSION_MAX_INCLUSIVE = 0x200


def condition(component):
    # ROUTE is not remembered: an uninstallation (also the removal of the
    # older product during an upgrade) sees the package's default, so it
    # must not turn off a route component the installation turned on.
    if component.startswith("RoutePolicy"):
        route = 'ROUTE="policy"'
    elif component.startswith("RouteStore"):
        route = 'ROUTE="store"'
    elif component == "RouteFirefox":
        route = 'ROUTE="policy" OR ROUTE="store"'
    else:
        return None
    return route + ' OR REMOVE~="ALL"'



def edit(msi, work, table, change):
    text = subprocess.run(["msiinfo", "export", msi, table], check=True,
                          stdout=subprocess.PIPE).stdout.decode("utf-8")
    lines = text.replace("\r\n", "\n").rstrip("\n").split("\n")
    head, rows = lines[:3], [line.split("\t") for line in lines[3:]]
    changed = 0
    for row in rows:
        changed += change(row)
    path = os.path.join(work, table + ".idt")
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write("\r\n".join(head + ["\t".join(r) for r in rows]) + "\r\n")
    subprocess.run(["msibuild", msi, "-i", path], check=True)
    return changed


def main():
    msi, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)

    def route(row):  # Component ComponentId Directory_ Attributes Condition KeyPath
        c = condition(row[0])
        if c is None:
            return 0
        row[4] = c
        return 1

    def same_version(row):  # UpgradeCode VersionMin VersionMax Language Attributes Remove ActionProperty
        if row[6] != "WIX_UPGRADE_DETECTED":
            return 0
        row[4] = str(int(row[4] or "0") | VERSION_MAX_INCLUSIVE)
        return 1

    def secure(row):  # Property Value
        if row[0] != "SecureCustomProperties":
            return 0
        row[1] = ";".join([p for p in row[1].split(";") if p] + ["ROUTE"])
        return 1

    if edit(msi, work, "Component", route) == 0:
        sys.exit("%s: no route components" % msi)
    if edit(msi, work, "Upgrade", same_version) != 1:
        sys.exit("%s: no upgrade row" % msi)
    if edit(msi, work, "Property", secure) != 1:
        sys.exit("%s: no secure properties" % msi)


if __name__ == "__main__":
    main()
