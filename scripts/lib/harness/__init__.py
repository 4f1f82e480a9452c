"""The harness of osver's scripts and tests: process control, the virtual display, the one
way to run a Windows program under Wine, and what the checks share."""
