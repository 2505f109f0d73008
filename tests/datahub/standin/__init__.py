"""A stand-in DataHub for tests: the part of DataHub's GraphQL API a producer
uses, served from a catalogue file a test rewrites between polls, with faults.
Run it as `python3 -m tests.datahub.standin --catalogue FILE`."""
