"""The fault campaign, natively: a few hundred whole runs against the simulated board."""
import os
import unittest

from campaign import run_campaign
from support import ProgramTest


class FaultCampaign(ProgramTest):
    def test_no_run_reports_a_failure_as_success(self):
        runs = int(os.environ.get("CAMPAIGN_RUNS", "300"))
        run_campaign(self, [os.environ["VANTREL"]], runs, workers=min(8, os.cpu_count() or 2))


if __name__ == "__main__":
    unittest.main()
