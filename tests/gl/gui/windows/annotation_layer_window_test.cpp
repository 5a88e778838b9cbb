/*
 * Tests the annotation layer dialog in its create and edit forms, along with the case-insensitive
 * name comparison that the duplicate-name check is expected to follow. The fixture seeds layers
 * straight into the app state and opens a dialog. The test then drives the dialog's labelled
 * controls and reads the outcome back from the layer map, the selected layer and the requested
 * module. Accept must leave the state untouched while a reason blocks it, when the edited layer
 * has gone, and on Cancel.
 */
#include <gtest/gtest.h>

#include "gl/gui/windows/dialog_fixture.h"
#include "gui/windows/annotation_layer_window.h"

namespace quorlith {
namespace {

// Each case pairs two UTF-8 names with the expected verdict. The cases cover ASCII, Latin and
// Greek capitals, a capital whose lower case is two code points, the sharp s that lower-casing
// leaves alone, invalid bytes, and two empty strings.
TEST(NamesEqualIgnoringCase, FullUnicodeLowerCasing) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    };
    const Case cases[] = {
        {"Seafloor", "seafloor", true},
        {"Seafloor", "SEAFLOOR", true},
        {"Seafloor", "Seafloor 2", false},
        {"ÄRGER", "ärger", true},
        {"ΣΊΣΥΦΟΣ", "σίσυφοσ", true},        // each sigma on its own: no final form
        {"\u0130stanbul", "i\u0307stanbul", true}, // one character becomes two
        {"\u0130stanbul", "istanbul", false},
        {"STRASSE", "straße", false},          // lower-casing never folds ß
        {"\xff", "\xfe", false},
        {"", "", true},
    };
    // The streamed names identify a failing case, since all cases share one loop.
    for (const Case& c : cases) EXPECT_EQ(names_equal_ignoring_case(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

// The window member owns the open dialog, while the base's dialog pointer only refers to it for
// drawing.
class LayerWindow : public testing::DialogFixture {
protected:
    // Gives each seeded layer a fresh id, colour {10, 20, 30, 255} and size 7, so an edit can be
    // checked to leave the fields it does not touch as they were. The returned id is the key in
    // the layer map.
    std::uint64_t add_layer(const std::string& name, AnnotationType type) {
        AnnotationLayer layer;
        layer.id = next_annotation_layer_id();
        layer.name = name;
        layer.data = AnnotationData::empty_of(type);
        layer.color = {10, 20, 30, 255};
        layer.display_size = 7.0f;
        // The id is read before the move, because layer is moved from on the next line.
        const auto id = layer.id;
        state.annotation_layers.emplace(id, std::move(layer));
        return id;
    }
    std::unique_ptr<AnnotationLayerWindow> window;
    // Replacing the window destroys any earlier dialog. Two frames are drawn so the new dialog is
    // on screen before the test's first click.
    void open(std::unique_ptr<AnnotationLayerWindow> w) {
        window = std::move(w);
        dialog = window.get();
        frames(2);
    }
};

// The seeded "Seafloor" is the name the case-insensitive clash is checked against. The colour
// passed to the factory becomes the new layer's colour.
TEST_F(LayerWindow, CreatesASelectedLayerOfTheChosenKindAndSwitchesToTheTab) {
    add_layer("Seafloor", AnnotationType::Points);
    open(AnnotationLayerWindow::for_new_layer(next_window_id(), {200, 100, 50, 255}));
    EXPECT_EQ(window->title(), "Create Annotation Layer");
    EXPECT_EQ(window->name(), "New Annotation Layer");
    // No control labelled "Areas" is drawn for a new layer.
    EXPECT_FALSE(on_screen("Areas"));

    // A duplicate name in another case, then an empty one, keep "Accept" disabled with their reasons.
    const std::pair<const char*, std::optional<std::string>> names[] = {
        {"SEAFLOOR", "Please set a unique layer name."},
        {"", "Please set a layer name."},
        {"Seafloor 2", std::nullopt},
    };
    // Each name is typed in turn. A blocked name must keep the dialog open and the layer map at
    // its single seeded entry, even when Accept is clicked.
    for (const auto& [name, reason] : names) {
        retype("Name", name);
        EXPECT_EQ(window->name(), name);
        EXPECT_EQ(window->accept_blocked_reason(state), reason);
        if (reason) {
            choose("Accept");
            EXPECT_FALSE(window->should_close());
            EXPECT_EQ(state.annotation_layers.size(), 1u);
        }
    }
    choose("Polygons");
    EXPECT_EQ(window->layer_type(), AnnotationType::Polygons);
    // Calling next_annotation_layer_id here takes one id, so the layer created on Accept is
    // expected under the following one.
    const std::uint64_t expected_id = next_annotation_layer_id() + 1;
    choose("Accept");
    EXPECT_TRUE(window->should_close());
    ASSERT_EQ(state.annotation_layers.size(), 2u);
    const AnnotationLayer& made = state.annotation_layers.at(expected_id);
    EXPECT_EQ(made.name, "Seafloor 2");
    EXPECT_EQ(made.data.type(), AnnotationType::Polygons);
    EXPECT_EQ(made.color, (Rgba8{200, 100, 50, 255}));
    // A new layer gets size 5 and opacity 0.75, unlike the fixture's size 7.
    EXPECT_EQ(made.display_size, 5.0f);
    EXPECT_EQ(made.display_opacity, 0.75f);
    EXPECT_TRUE(made.visible);
    EXPECT_EQ(state.selected_annotation_layer, expected_id);
    EXPECT_EQ(state.requested_module, ModuleKind::Annotations);
}

TEST_F(LayerWindow, EditsNameAndColourOnlyAndKeepsTheKind) {
    const auto seafloor = add_layer("Seafloor", AnnotationType::BoundingBoxes);
    add_layer("Reef", AnnotationType::Points);
    open(AnnotationLayerWindow::for_layer(next_window_id(), state.annotation_layers.at(seafloor)));
    EXPECT_EQ(window->title(), "Edit Annotation Layer \"Seafloor\"");
    // Its own name is no clash; another layer's name in another case is.
    EXPECT_EQ(window->accept_blocked_reason(state), std::nullopt);
    retype("Name", "reef");
    EXPECT_EQ(window->accept_blocked_reason(state), "Please set a unique layer name.");
    // Clicking the disabled kind row must leave the kind unchanged.
    choose("Polygons"); // the kind row is disabled
    EXPECT_EQ(window->layer_type(), AnnotationType::BoundingBoxes);
    retype("Name", "Deep");
    choose("Accept");
    EXPECT_TRUE(window->should_close());
    const AnnotationLayer& edited = state.annotation_layers.at(seafloor);
    EXPECT_EQ(edited.name, "Deep");
    EXPECT_EQ(edited.data.type(), AnnotationType::BoundingBoxes);
    EXPECT_EQ(edited.display_size, 7.0f);
    EXPECT_EQ(state.selected_annotation_layer, seafloor);
    // An edit does not switch tabs, whereas creating a layer requests the Annotations module.
    EXPECT_EQ(state.requested_module, ModuleKind::None);

    // A layer removed meanwhile: "Accept" closes without effect.
    const auto reef = state.annotation_layers.begin()->first == seafloor ? std::next(state.annotation_layers.begin())->first
                                                                          : state.annotation_layers.begin()->first;
    open(AnnotationLayerWindow::for_layer(next_window_id(), state.annotation_layers.at(reef)));
    // The layer is erased after the dialog opened, so Accept finds no layer under the dialog's id.
    state.annotation_layers.erase(reef);
    choose("Accept");
    EXPECT_TRUE(window->should_close());
    EXPECT_EQ(state.annotation_layers.size(), 1u);

    // "Cancel" changes nothing.
    open(AnnotationLayerWindow::for_layer(next_window_id(), state.annotation_layers.at(seafloor)));
    retype("Name", "Other");
    choose("Cancel");
    EXPECT_TRUE(window->should_close());
    EXPECT_EQ(state.annotation_layers.at(seafloor).name, "Deep");
}

} // namespace
} // namespace quorlith
