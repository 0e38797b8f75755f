"""Joint limits from a robot's description: a MoveIt joint_limits.yaml or a URDF's <limit>
tags, read as strictly as ``veltrane-plan --limits`` reads them (the same shapes, the same
refusals), without a YAML library."""

from __future__ import annotations

import math
import os
import xml.etree.ElementTree as ElementTree

import numpy as np

_JOINT_KEYS = {"has_velocity_limits", "max_velocity", "has_acceleration_limits",
               "max_acceleration", "has_jerk_limits", "max_jerk", "has_position_limits",
               "min_position", "max_position"}
# Keys MoveIt writes that give nothing the planner uses.
_IGNORED_KEYS = {"has_deceleration_limits", "max_deceleration", "has_effort_limits",
                 "max_effort"}
_QUANTITIES = ("velocity", "acceleration", "jerk")


def _fail(path, line, what):
    raise ValueError(f"{path}, line {line}: {what}")


def _strip_comment(line: str) -> str:
    quote = ""
    for i, c in enumerate(line):
        if quote:
            if c == quote:
                quote = ""
        elif c in "\"'":
            quote = c
        elif c == "#" and (i == 0 or line[i - 1] == " "):
            return line[:i]
    return line


def _quoted(text: str):
    quote, out, i = text[0], [], 1
    while i < len(text):
        if text[i] == quote:
            if quote == "'" and text[i + 1:i + 2] == "'":
                out.append("'")
                i += 2
                continue
            return "".join(out), i + 1
        if quote == '"' and text[i] == "\\":
            return None
        out.append(text[i])
        i += 1
    return None


def _yaml_lines(text: str, path):
    for number, raw in enumerate(text.split("\n"), start=1):
        line = _strip_comment(raw.rstrip("\r")).rstrip(" \t")
        stripped = line.lstrip(" ")
        if not stripped:
            continue
        indent = len(line) - len(stripped)
        if stripped[0] == "\t":
            _fail(path, number, "a tab in the indentation (YAML indents by spaces)")
        if indent == 0 and stripped in ("---", "..."):
            continue
        rest = stripped
        if rest[0] in "\"'":
            key = _quoted(rest)
            if key is None:
                _fail(path, number, "a quoted name that does not end")
            name, rest = key[0], rest[key[1]:]
            if not rest.startswith(":"):
                _fail(path, number, "expected ':' after the name")
        else:
            at = rest.find(": ")
            if at < 0 and rest.endswith(":"):
                at = len(rest) - 1
            if at <= 0 or rest[0] == "-":
                _fail(path, number, "expected 'name: value' or 'name:' (lists and other YAML "
                                    "forms are not read)")
            name, rest = rest[:at].strip(" \t"), rest[at:]
        value = rest[1:].strip(" \t")
        if value:
            if value[0] in "\"'":
                quoted = _quoted(value)
                if quoted is None or quoted[1] != len(value):
                    _fail(path, number, "a quoted value that does not end")
                value = quoted[0]
            elif value[0] in "{[&*!|>%@`":
                _fail(path, number, f"'{value}': only plain values are read (no flow, anchor, "
                                    "tag or block scalar)")
        yield number, indent, name, value


def _number(text: str):
    try:
        value = float(text.strip(" \t"))
    except ValueError:
        return None
    return value if math.isfinite(value) else None


def _read_yaml(text: str, path):
    joints = {}
    in_joints = seen = False
    joint_indent = field_indent = 0
    current = None
    for number, indent, key, value in _yaml_lines(text, path):
        if indent == 0:
            in_joints = key == "joint_limits"
            if in_joints:
                if seen or value:
                    _fail(path, number, "joint_limits given twice" if seen
                          else "joint_limits must open a block of joints")
                seen, joint_indent = True, 0
            elif not value:
                _fail(path, number, f"'{key}' opens a block: only joint_limits is read")
            continue
        if not in_joints:
            _fail(path, number, "indented under a setting that holds a value")
        if joint_indent == 0 or indent == joint_indent:
            joint_indent = indent
            if value:
                _fail(path, number, f"joint '{key}' must open a block of its limits")
            if key in joints:
                _fail(path, number, f"joint '{key}' given twice")
            current = joints[key] = (number, {})
            field_indent = 0
            continue
        if indent < joint_indent or current is None:
            _fail(path, number, "indentation does not match")
        field_indent = field_indent or indent
        if indent != field_indent:
            _fail(path, number, "indentation does not match")
        if not value:
            _fail(path, number, f"'{key}' needs a value")
        if key not in _JOINT_KEYS and key not in _IGNORED_KEYS:
            _fail(path, number, f"'{key}' is not a joint limit")
        if key in current[1]:
            _fail(path, number, f"'{key}' given twice")
        current[1][key] = (value, number)
    if not seen:
        raise ValueError(f"{path}: no joint_limits block (a MoveIt joint_limits.yaml or a URDF)")
    return {name: _yaml_entry(name, line, fields, path)
            for name, (line, fields) in joints.items()}


def _yaml_entry(name, line, fields, path):
    def flag(key):
        if key not in fields:
            return None
        value, number = fields[key]
        if value in ("true", "True", "TRUE"):
            return True
        if value in ("false", "False", "FALSE"):
            return False
        _fail(path, number, f"{key}: '{value}' is not true or false")

    def number_of(key, positive):
        if key not in fields:
            return None
        text, number = fields[key]
        value = _number(text)
        if value is None or (positive and value <= 0.0):
            _fail(path, number, f"{key}: '{text}' is not a finite"
                                f"{' positive' if positive else ''} number")
        return value

    entry = {}
    for quantity in _QUANTITIES:
        has = flag(f"has_{quantity}_limits")
        limit = number_of(f"max_{quantity}", True)
        if has:
            if limit is None:
                _fail(path, line, f"joint '{name}' has {quantity} limits but no max_{quantity}")
            entry[quantity] = limit
    has = flag("has_position_limits")
    lowest, highest = number_of("min_position", False), number_of("max_position", False)
    both = lowest is not None and highest is not None
    if has if has is not None else both:
        if not both:
            _fail(path, line, f"joint '{name}' has position limits but not both min_position "
                              "and max_position")
        if not lowest < highest:
            _fail(path, line, f"joint '{name}': min_position is not below max_position")
        entry["position"] = (lowest, highest)
    return entry


def _read_urdf(text: str, path):
    try:
        root = ElementTree.fromstring(text)
    except ElementTree.ParseError as error:
        raise ValueError(f"{path}: not a well-formed URDF ({error})") from None
    if root.tag != "robot":
        raise ValueError(f"{path}: the root element is <{root.tag}>, not a URDF's <robot>")
    joints = {}
    for joint in root.findall("joint"):
        name = joint.get("name")
        if not name:
            raise ValueError(f"{path}: a <joint> without a name")
        if name in joints:
            raise ValueError(f"{path}: joint '{name}' given twice")
        entry = joints[name] = {}
        limit = joint.find("limit")
        if limit is None:
            continue
        values = {}
        for key in ("velocity", "lower", "upper"):
            if limit.get(key) is not None:
                values[key] = _number(limit.get(key))
                if values[key] is None:
                    raise ValueError(f"{path}: joint '{name}': {key}=\"{limit.get(key)}\" is not "
                                     "a finite number")
        if values.get("velocity", 0.0) > 0.0:
            entry["velocity"] = values["velocity"]
        if (joint.get("type") != "continuous" and "lower" in values and "upper" in values
                and values["lower"] < values["upper"]):
            entry["position"] = (values["lower"], values["upper"])
    return joints


def limits_from_file(path, joint_names) -> dict:
    """The limits a robot's description gives the joints ``joint_names``, by name: a MoveIt
    ``joint_limits.yaml`` (``joint_limits: NAME: {has_velocity_limits, max_velocity, ...}``) or
    a URDF (``<joint name=...><limit lower upper velocity/>``; no acceleration or jerk).

    Returns ``{"velocity", "acceleration", "jerk"}``, each one float64 array per joint or None
    where the file does not give that quantity for every joint, and ``"position_limits"``,
    ``(lowest, highest)`` arrays (infinite for a joint without position limits) or None when no
    joint has them: the first three go to ``plan``/``retime``, the last to
    ``Timing.check_limits(position_limits=...)``. A joint the file does not name, or a file
    of another shape, raises ValueError naming it (and the line)."""
    path = os.fspath(path)
    with open(path, encoding="utf-8-sig") as handle:
        text = handle.read()
    entries = _read_urdf(text, path) if text.lstrip().startswith("<") else _read_yaml(text, path)
    names = [str(name) for name in joint_names]
    missing = [name for name in names if name not in entries]
    if missing:
        raise ValueError(f"{path}: no joint '{missing[0]}' (the file names "
                         f"{', '.join(entries) or 'no joints'})")
    chosen = [entries[name] for name in names]
    out = {}
    for quantity in _QUANTITIES:
        given = all(quantity in entry for entry in chosen)
        out[quantity] = (np.array([entry[quantity] for entry in chosen], dtype=np.float64)
                         if given else None)
    if any("position" in entry for entry in chosen):
        out["position_limits"] = tuple(
            np.array([entry.get("position", (-math.inf, math.inf))[side] for entry in chosen],
                     dtype=np.float64) for side in (0, 1))
    else:
        out["position_limits"] = None
    return out
