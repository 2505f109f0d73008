"""What a DataHub urn says about its entity: its type, name and platform."""

# urn:li:<entity>:… → (GraphQL type, EntityType)
KINDS = {
    "dataset": ("Dataset", "DATASET"),
    "chart": ("Chart", "CHART"),
    "dashboard": ("Dashboard", "DASHBOARD"),
    "dataFlow": ("DataFlow", "DATA_FLOW"),
    "dataJob": ("DataJob", "DATA_JOB"),
    "mlModel": ("MLModel", "MLMODEL"),
    "mlFeature": ("MLFeature", "MLFEATURE"),
    "corpuser": ("CorpUser", "CORP_USER"),
    "corpGroup": ("CorpGroup", "CORP_GROUP"),
    "tag": ("Tag", "TAG"),
    "domain": ("Domain", "DOMAIN"),
    "dataPlatform": ("DataPlatform", "DATA_PLATFORM"),
    "assertion": ("Assertion", "ASSERTION"),
    "incident": ("Incident", "INCIDENT"),
    # What SQL-parsed lineage names an edge's query by; never a search or lineage result.
    "query": ("QueryEntity", "QUERY"),
}

# The kinds a search finds when it names no types: the assets.
ASSETS = ("dataset", "chart", "dashboard", "dataFlow", "dataJob", "mlModel", "mlFeature")

PREFIX = "urn:li:"


def kind(urn):
    """The entity kind ("dataset", …) of a urn, or None if it is no urn of a kind modelled here."""
    if not isinstance(urn, str) or not urn.startswith(PREFIX):
        return None
    name = urn[len(PREFIX):].split(":", 1)[0]
    return name if name in KINDS and ":" in urn[len(PREFIX):] else None


def key_parts(urn):
    """The parts of a urn's key: "(a,(b,c),d)" → ["a", "(b,c)", "d"]; a bare key is one part."""
    key = urn[len(PREFIX):].split(":", 1)[1]
    if not (key.startswith("(") and key.endswith(")")):
        return [key]
    parts, depth, start = [], 0, 1
    for i, char in enumerate(key[1:-1], start=1):
        if char == "(":
            depth += 1
        elif char == ")":
            depth -= 1
        elif char == "," and depth == 0:
            parts.append(key[start:i])
            start = i + 1
    parts.append(key[start:-1])
    return parts


def platform_urn(name):
    return f"{PREFIX}dataPlatform:{name}"


def derived_platform(urn):
    """The platform urn a urn names, or None."""
    entity_kind, parts = kind(urn), key_parts(urn)
    if entity_kind in ("dataset", "mlModel"):
        return parts[0]
    if entity_kind in ("chart", "dashboard", "dataFlow"):
        return platform_urn(parts[0])
    if entity_kind == "dataJob":
        return derived_platform(parts[0])
    return None


def derived_name(urn):
    """The name a urn carries: a dataset's "db.table", a job's id, a tag's name…"""
    entity_kind, parts = kind(urn), key_parts(urn)
    if entity_kind in ("dataset", "mlModel", "chart", "dashboard", "dataFlow", "dataJob", "mlFeature"):
        return parts[1]
    return parts[0]
