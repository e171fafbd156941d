"""The command starts, and a command it does not know is an error."""
import vellum_e2e


class SmokeTest(vellum_e2e.SandboxTest):
    def test_unknown_command_prints_usage_and_exits_2(self):
        code, out, err = self.vellum("frobnicate")
        self.assertEqual(code, 2)
        self.assertIn("unknown command frobnicate", err)
        self.assertIn("usage", err)


if __name__ == "__main__":
    import unittest
    unittest.main()
