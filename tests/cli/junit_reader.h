// A JUnit XML report read back with libxml2, a strict parser (as the CI servers that take these
// reports are): a document that is not well-formed XML, or holds a character XML forbids, is
// refused with the parser's message.
#ifndef VARNOK_TESTS_JUNIT_READER_H
#define VARNOK_TESTS_JUNIT_READER_H

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace junit {

// One <testcase>. The two optionals tell a missing element from one without a message: <failure/>
// gives failure_message "" while a passing test leaves it nullopt, so test has_value() and not the
// text.
struct TestCase {
    std::map<std::string, std::string> attributes;  // name, classname, time
    std::optional<std::string> failure_message;
    std::string failure_text;
    std::optional<std::string> skipped_message;
};

struct TestSuite {
    std::map<std::string, std::string> attributes;
    std::map<std::string, std::string> properties;
    std::vector<TestCase> cases;
};

struct Report {
    std::map<std::string, std::string> attributes;  // of <testsuites>
    std::vector<TestSuite> suites;
};

namespace detail {

// Maps libxml2's null string to "", since building a std::string from a null pointer is undefined.
inline std::string Text(const xmlChar* text) {
    return text != nullptr ? reinterpret_cast<const char*>(text) : "";
}

// The type test comes first because child lists also hold text and comment nodes, which are never
// elements to match.
inline bool Is(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE && Text(node->name) == name;
}

// Each value is a fresh copy with its entities resolved, which the caller must release with
// xmlFree once Text has copied it.
inline std::map<std::string, std::string> Attributes(const xmlNode* node) {
    std::map<std::string, std::string> all;
    for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
        xmlChar* value = xmlNodeGetContent(reinterpret_cast<const xmlNode*>(a));
        all[Text(a->name)] = Text(value);
        xmlFree(value);
    }
    return all;
}

// Joins the text of the node and its descendants, CDATA sections included.
inline std::string Content(const xmlNode* node) {
    xmlChar* value = xmlNodeGetContent(node);
    std::string text = Text(value);
    xmlFree(value);
    return text;
}

// libxml2 may deliver one message in several calls, so the pieces are appended to the string
// passed as context. A piece longer than 511 characters is cut.
inline void Collect(void* errors, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    static_cast<std::string*>(errors)->append(line);
}

}  // namespace detail

// The report in `xml`, or nothing with the parser's complaint in `error`.
inline std::optional<Report> Parse(const std::string& xml, std::string* error) {
    using namespace detail;
    std::string errors;
    // The handler outlives this call and points at a local string, so it must be reset before any
    // return.
    xmlSetGenericErrorFunc(&errors, &Collect);
    // Without XML_PARSE_RECOVER, malformed input yields a null document rather than a partial
    // tree.
    xmlDoc* doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "report.xml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (doc == nullptr) {
        *error = errors.empty() ? "not well-formed" : errors;
        return std::nullopt;
    }
    Report report;
    const xmlNode* root = xmlDocGetRootElement(doc);
    if (root == nullptr || !Is(root, "testsuites")) {
        *error = "the root is no <testsuites>";
        xmlFreeDoc(doc);
        return std::nullopt;
    }
    report.attributes = Attributes(root);
    for (const xmlNode* s = root->children; s != nullptr; s = s->next) {
        if (!Is(s, "testsuite")) {
            continue;
        }
        TestSuite suite;
        suite.attributes = Attributes(s);
        for (const xmlNode* c = s->children; c != nullptr; c = c->next) {
            if (Is(c, "properties")) {
                for (const xmlNode* p = c->children; p != nullptr; p = p->next) {
                    if (Is(p, "property")) {
                        // Not const, because operator[] inserts "" for a missing name or value. A
                        // repeated name keeps its last value.
                        auto a = Attributes(p);
                        suite.properties[a["name"]] = a["value"];
                    }
                }
            } else if (Is(c, "testcase")) {
                TestCase test;
                test.attributes = Attributes(c);
                for (const xmlNode* k = c->children; k != nullptr; k = k->next) {
                    if (Is(k, "failure")) {
                        // With several <failure> elements, the last one overwrites the message and
                        // text of those before it.
                        test.failure_message = Attributes(k)["message"];
                        test.failure_text = Content(k);
                    } else if (Is(k, "skipped")) {
                        test.skipped_message = Attributes(k)["message"];
                    }
                }
                suite.cases.push_back(std::move(test));
            }
        }
        report.suites.push_back(std::move(suite));
    }
    // The report holds only std::string copies, so nothing in it points into the freed tree.
    xmlFreeDoc(doc);
    return report;
}

}  // namespace junit

#endif
